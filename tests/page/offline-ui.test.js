"use strict";

const { test, before, after, beforeEach, afterEach } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./helpers");

// A tiny valid animation, so these tests do not depend on the real one.
const TINY_ANIMATION = {
  v: "5.7.4",
  fr: 30,
  ip: 0,
  op: 30,
  w: 100,
  h: 100,
  nm: "tiny",
  ddd: 0,
  assets: [],
  layers: [
    {
      ddd: 0,
      ind: 1,
      ty: 4,
      nm: "dot",
      sr: 1,
      ks: {
        o: { a: 0, k: 100 },
        r: { a: 0, k: 0 },
        p: { a: 0, k: [50, 50, 0] },
        a: { a: 0, k: [0, 0, 0] },
        s: { a: 0, k: [100, 100, 100] },
      },
      ao: 0,
      shapes: [
        {
          ty: "gr",
          nm: "g",
          it: [
            { ty: "el", d: 1, p: { a: 0, k: [0, 0] }, s: { a: 0, k: [40, 40] } },
            { ty: "fl", c: { a: 0, k: [0, 0.4, 1, 1] }, o: { a: 0, k: 100 }, r: 1 },
            {
              ty: "tr",
              p: { a: 0, k: [0, 0] },
              a: { a: 0, k: [0, 0] },
              s: { a: 0, k: [100, 100] },
              r: { a: 0, k: 0 },
              o: { a: 0, k: 100 },
              sk: { a: 0, k: 0 },
              sa: { a: 0, k: 0 },
            },
          ],
        },
      ],
      ip: 0,
      op: 30,
      st: 0,
      bm: 0,
    },
  ],
};

const OFFLINE = {
  title: "You're offline",
  text:
    "Quorvane can't reach the internet right now. Check your connection \u2014 we'll reconnect " +
    "automatically the moment you're back online.",
  status: "Waiting for a connection",
};
const UNREACHABLE = {
  title: "Can't reach Quorvane",
  text:
    "Your network is connected, but Quorvane isn't responding. The internet may be down, or a " +
    "firewall or VPN may be blocking it. We'll keep trying.",
  status: "Trying to reconnect",
};

let browser;
let server;
let page;
let noise;

before(async () => {
  browser = await h.launch();
  server = await h.startServer({
    "/": '<!DOCTYPE html><html><head><title>panel</title></head><body><p id="work">draft</p></body></html>',
  });
});

after(async () => {
  await browser.close();
  await server.close();
});

beforeEach(async () => {
  page = await browser.newPage({ viewport: { width: 1366, height: 860 } });
  noise = h.watchConsole(page);
  await page.goto(server.origin + "/");
});

afterEach(async () => {
  await page.close();
  assert.deepEqual(noise, [], "the offline screen stays silent in the console");
});

async function loadUi(withLottie) {
  if (withLottie) await page.addScriptTag({ path: h.LOTTIE });
  await page.addScriptTag({ content: h.shellText("offline-ui.js") });
}

// What the user sees of the mounted screen.
function view() {
  return page.evaluate(() => {
    const roots = document.querySelectorAll("#qvo-root");
    if (roots.length !== 1) return { roots: roots.length };
    const root = roots[0];
    const button = root.querySelector(".qvo-btn");
    return {
      title: root.querySelector(".qvo-title").textContent,
      text: root.querySelector(".qvo-text").textContent,
      status: root.querySelector(".qvo-status-text").textContent,
      disabled: button.disabled,
      label: button.textContent,
      spinner: button.querySelector(".qvo-spinner") !== null,
      retryIcon: button.querySelector("svg") !== null,
    };
  });
}

test("controller states: copy, status line and button", async () => {
  await loadUi(false);
  const idle = (copy, status) => ({
    title: copy.title,
    text: copy.text,
    status,
    disabled: false,
    label: "Try again",
    spinner: false,
    retryIcon: true,
  });
  const checking = (copy) => ({
    title: copy.title,
    text: copy.text,
    status: copy.status + "\u2026",
    disabled: true,
    label: "Checking\u2026",
    spinner: true,
    retryIcon: false,
  });
  const cases = [
    { name: "fresh mount", steps: [], want: idle(OFFLINE, "Waiting for a connection\u2026") },
    {
      name: "countdown 5",
      steps: [["setCountdown", 5]],
      want: idle(OFFLINE, "Waiting for a connection \u00b7 retrying in 5s"),
    },
    {
      name: "countdown 0 is still a countdown",
      steps: [["setCountdown", 0]],
      want: idle(OFFLINE, "Waiting for a connection \u00b7 retrying in 0s"),
    },
    {
      name: "countdown cleared with null",
      steps: [["setCountdown", 5], ["setCountdown", null]],
      want: idle(OFFLINE, "Waiting for a connection\u2026"),
    },
    {
      name: "countdown cleared with undefined",
      steps: [["setCountdown", 5], ["setCountdown", undefined]],
      want: idle(OFFLINE, "Waiting for a connection\u2026"),
    },
    {
      name: "checking hides the countdown",
      steps: [["setCountdown", 5], ["setChecking", true]],
      want: checking(OFFLINE),
    },
    {
      name: "checking off brings the stored countdown back",
      steps: [["setCountdown", 4], ["setChecking", true], ["setChecking", false]],
      want: idle(OFFLINE, "Waiting for a connection \u00b7 retrying in 4s"),
    },
    { name: "checking flag taken as a boolean", steps: [["setChecking", 1]], want: checking(OFFLINE) },
    {
      name: "falsy checking flag",
      steps: [["setChecking", true], ["setChecking", 0], ["setCountdown", 2]],
      want: idle(OFFLINE, "Waiting for a connection \u00b7 retrying in 2s"),
    },
    {
      name: "unreachable copy",
      steps: [["setMode", "unreachable"], ["setCountdown", 3]],
      want: idle(UNREACHABLE, "Trying to reconnect \u00b7 retrying in 3s"),
    },
    {
      name: "unreachable while checking",
      steps: [["setMode", "unreachable"], ["setChecking", true]],
      want: checking(UNREACHABLE),
    },
    {
      name: "back to offline",
      steps: [["setMode", "unreachable"], ["setMode", "offline"]],
      want: idle(OFFLINE, "Waiting for a connection\u2026"),
    },
    { name: "unknown mode", steps: [["setMode", "sideways"]], want: idle(OFFLINE, "Waiting for a connection\u2026") },
    {
      name: "mode named like an object member",
      steps: [["setMode", "toString"]],
      want: idle(OFFLINE, "Waiting for a connection\u2026"),
    },
  ];
  for (const c of cases) {
    await page.evaluate((steps) => {
      const screen = window.__quorvaneOfflineUI.mount();
      for (const [op, arg] of steps) screen[op](arg);
    }, c.steps);
    assert.deepEqual(await view(), c.want, c.name);
  }
});

test("builds the card in order, with the tips and the fixed cover on top", async () => {
  await loadUi(false);
  const shape = await page.evaluate(() => {
    window.__quorvaneOfflineUI.mount({});
    const root = document.getElementById("qvo-root");
    const card = root.firstElementChild;
    const style = document.getElementById("qvo-style");
    const cs = getComputedStyle(root);
    return {
      rootParent: root.parentElement.tagName,
      styleParent: style.parentElement.tagName,
      role: root.getAttribute("role"),
      live: root.getAttribute("aria-live"),
      cardClass: card.className,
      children: [...card.children].map((c) => c.tagName.toLowerCase() + (c.className ? "." + c.className : "")),
      brand: card.querySelector(".qvo-brand").textContent,
      brandShown: getComputedStyle(card.querySelector(".qvo-brand")).textTransform,
      tips: [...card.querySelectorAll(".qvo-tip")].map((t) => [
        t.firstElementChild.tagName,
        t.textContent,
      ]),
      buttonType: card.querySelector(".qvo-btn").type,
      cover: [cs.position, cs.zIndex, cs.top, cs.left, cs.right, cs.bottom],
      covered: document.elementFromPoint(10, 10) === root,
      draftKept: document.getElementById("work").textContent,
    };
  });
  assert.deepEqual(shape, {
    rootParent: "BODY",
    styleParent: "HEAD",
    role: "alertdialog",
    live: "assertive",
    cardClass: "qvo-card",
    children: ["div.qvo-brand", "div.qvo-anim", "h1.qvo-title", "p.qvo-text", "div.qvo-status", "div", "div.qvo-tips"],
    brand: "Quorvane",
    brandShown: "uppercase",
    tips: [
      ["svg", "Check Wi-Fi or cable"],
      ["svg", "Restart your router"],
      ["svg", "Turn off VPN / proxy"],
    ],
    buttonType: "button",
    cover: ["fixed", "2147483647", "0px", "0px", "0px", "0px"],
    covered: true,
    draftKept: "draft",
  });
});

test("the retry button calls onRetry only when no check runs", async () => {
  await loadUi(false);
  await page.evaluate(() => {
    window.retries = 0;
    window.screen1 = window.__quorvaneOfflineUI.mount({ onRetry: () => window.retries++ });
  });
  const retries = () => page.evaluate(() => window.retries);
  await page.click(".qvo-btn");
  assert.equal(await retries(), 1);

  await page.evaluate(() => window.screen1.setChecking(true));
  await page.click(".qvo-btn", { force: true });
  await page.evaluate(() => {
    const b = document.querySelector(".qvo-btn");
    b.click();
    b.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
  assert.equal(await retries(), 1, "pressing while checking does nothing");

  await page.evaluate(() => window.screen1.setChecking(false));
  await page.click(".qvo-btn");
  assert.equal(await retries(), 2);

  for (const onRetry of ["text", 42, null, { call: 1 }]) {
    await page.evaluate((value) => window.__quorvaneOfflineUI.mount({ onRetry: value }), onRetry);
    await page.click(".qvo-btn");
  }
  await page.evaluate(() => window.__quorvaneOfflineUI.mount({ onRetry: () => { throw new Error("caller broke"); } }));
  await page.click(".qvo-btn");
  assert.equal((await view()).label, "Try again", "the screen survives a broken retry action");
});

test("a second mount replaces the first screen; each destroy removes only its own parts", async () => {
  await loadUi(false);
  const result = await page.evaluate(() => {
    const first = window.__quorvaneOfflineUI.mount({});
    first.setMode("unreachable");
    const firstRoot = document.getElementById("qvo-root");
    const second = window.__quorvaneOfflineUI.mount({});
    const roots = document.querySelectorAll("#qvo-root");
    const out = {
      roots: roots.length,
      secondShown: roots[0] !== firstRoot && roots[0].querySelector(".qvo-title").textContent,
      firstDetached: !firstRoot.isConnected,
      styles: document.querySelectorAll("#qvo-style").length,
    };
    first.destroy();
    out.afterFirstDestroy = {
      roots: document.querySelectorAll("#qvo-root").length,
      styles: document.querySelectorAll("#qvo-style").length,
      styled: getComputedStyle(document.getElementById("qvo-root")).position,
    };
    second.destroy();
    out.afterSecondDestroy = {
      roots: document.querySelectorAll("#qvo-root").length,
      styles: document.querySelectorAll("#qvo-style").length,
    };
    // A destroyed controller may still be called; it shows nothing.
    second.setMode("unreachable");
    second.setChecking(true);
    second.setCountdown(3);
    second.destroy();
    out.afterLateCalls = document.querySelectorAll("#qvo-root, #qvo-style").length;
    return out;
  });
  assert.deepEqual(result, {
    roots: 1,
    secondShown: "You're offline",
    firstDetached: true,
    styles: 2,
    afterFirstDestroy: { roots: 1, styles: 1, styled: "fixed" },
    afterSecondDestroy: { roots: 0, styles: 0 },
    afterLateCalls: 0,
  });
});

test("running the script twice keeps the first global", async () => {
  await loadUi(false);
  const same = await page.evaluate((text) => {
    const first = window.__quorvaneOfflineUI;
    new Function(text)();
    return window.__quorvaneOfflineUI === first;
  }, h.shellText("offline-ui.js"));
  assert.equal(same, true);
});

test("animation box: the player when it can play, the Wi-Fi-off icon otherwise", async () => {
  await loadUi(true);
  await page.evaluate(() => {
    const real = window.lottie.loadAnimation.bind(window.lottie);
    window.playerCalls = [];
    window.realLoad = real;
    window.lottie.loadAnimation = (params) => {
      window.playerCalls.push(params);
      return real(params);
    };
  });
  const cases = [
    { name: "player and data", lottie: "real", data: "tiny", want: "player" },
    { name: "no data", lottie: "real", data: "none", want: "icon" },
    { name: "null data", lottie: "real", data: "null", want: "icon" },
    { name: "no player", lottie: "none", data: "tiny", want: "icon" },
    { name: "player throws", lottie: "throws", data: "tiny", want: "icon" },
  ];
  for (const c of cases) {
    const seen = await page.evaluate(
      ({ c, tiny }) => {
        const saved = window.lottie;
        if (c.lottie === "none") delete window.lottie;
        if (c.lottie === "throws") {
          window.lottie = {
            loadAnimation: (params) => {
              params.container.appendChild(document.createElement("canvas"));
              throw new Error("bad animation");
            },
          };
        }
        window.playerCalls = [];
        const opts = c.data === "none" ? {} : { animationData: c.data === "null" ? null : tiny };
        const screen = window.__quorvaneOfflineUI.mount(opts);
        window.lottie = saved;
        const box = document.querySelector(".qvo-anim");
        const svgs = box.querySelectorAll(":scope > svg");
        const slash = box.querySelector('path[d="m2 2 20 20"]');
        const call = window.playerCalls[0];
        const out = {
          children: box.children.length,
          fallback: slash !== null && slash.getAttribute("stroke") === "#ef4444",
          fallbackStyle: svgs[0] && svgs[0].getAttribute("style"),
          fallbackSize: svgs[0] && [svgs[0].getAttribute("width"), svgs[0].getAttribute("height")],
          call: call && {
            container: call.container === box,
            renderer: call.renderer,
            loop: call.loop,
            autoplay: call.autoplay,
            data: call.animationData === tiny,
          },
        };
        screen.destroy();
        return out;
      },
      { c, tiny: TINY_ANIMATION },
    );
    if (c.want === "icon") {
      assert.equal(seen.children, 1, c.name);
      assert.equal(seen.fallback, true, c.name);
      assert.equal(seen.fallbackStyle, "margin:55px auto;display:block", c.name);
      assert.deepEqual(seen.fallbackSize, ["120", "120"], c.name);
    } else {
      assert.equal(seen.fallback, false, c.name);
      assert.deepEqual(seen.call, { container: true, renderer: "svg", loop: true, autoplay: true, data: true }, c.name);
    }
  }
});

test("destroy stops the player, and a player that throws on destroy still goes", async () => {
  await loadUi(true);
  const result = await page.evaluate((tiny) => {
    const out = {};
    const real = window.lottie.loadAnimation.bind(window.lottie);
    let player;
    window.lottie.loadAnimation = (p) => (player = real(p));
    const screen = window.__quorvaneOfflineUI.mount({ animationData: tiny });
    let destroyed = 0;
    const realDestroy = player.destroy.bind(player);
    player.destroy = () => {
      destroyed++;
      realDestroy();
    };
    screen.destroy();
    out.destroyed = destroyed;
    out.left = document.querySelectorAll("#qvo-root, #qvo-style").length;

    window.lottie.loadAnimation = () => ({
      stop() {
        throw new Error("stop failed");
      },
      destroy() {
        throw new Error("destroy failed");
      },
    });
    const broken = window.__quorvaneOfflineUI.mount({ animationData: tiny });
    broken.destroy();
    out.leftAfterBroken = document.querySelectorAll("#qvo-root, #qvo-style").length;
    return out;
  }, TINY_ANIMATION);
  assert.deepEqual(result, { destroyed: 1, left: 0, leftAfterBroken: 0 });
});

test("narrow windows shrink the card padding, the title and the animation box", async () => {
  await loadUi(false);
  await page.evaluate(() => window.__quorvaneOfflineUI.mount({}));
  const measure = () =>
    page.evaluate(() => {
      const card = getComputedStyle(document.querySelector(".qvo-card"));
      // Layout size: the card's entrance animation moves it by a transform.
      const anim = document.querySelector(".qvo-anim");
      return {
        padding: [card.paddingTop, card.paddingRight, card.paddingBottom, card.paddingLeft].join(" "),
        title: getComputedStyle(document.querySelector(".qvo-title")).fontSize,
        box: [anim.offsetWidth, anim.offsetHeight],
      };
    });
  const wide = { padding: "28px 40px 34px 40px", title: "28px", box: [230, 230] };
  const narrow = { padding: "24px 22px 28px 22px", title: "24px", box: [190, 190] };
  for (const [width, want] of [
    [1366, wide],
    [561, wide],
    [560, narrow],
    [360, narrow],
  ]) {
    await page.setViewportSize({ width, height: 860 });
    assert.deepEqual(await measure(), want, `width ${width}`);
  }
});

test("without head or body the screen hangs from the document element", async () => {
  await loadUi(false);
  const parents = await page.evaluate(() => {
    document.head.remove();
    document.body.remove();
    const screen = window.__quorvaneOfflineUI.mount({});
    const out = [
      document.getElementById("qvo-style").parentElement.tagName,
      document.getElementById("qvo-root").parentElement.tagName,
    ];
    screen.destroy();
    out.push(document.querySelectorAll("#qvo-root, #qvo-style").length);
    return out;
  });
  assert.deepEqual(parents, ["HTML", "HTML", 0]);
});
