"use strict";

const { test, before, after, afterEach } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./helpers");

const T0 = Date.UTC(2025, 4, 12, 10, 0, 0);
const W = 1366;
const H = 860;
const POS_KEY = "quorvane.desktop.refreshPos";

// The panel's own key handlers, on the document, the body and a focused field,
// report to the test; a capture listener that runs before the refresh script
// reports whether the browser's default action was stopped. Presses of the
// modifier keys themselves are left out.
const PANEL_HTML = `<!DOCTYPE html><html><head><title>panel</title></head><body>
<input id="field" value="draft">
<script>
  const modifiers = ["Shift", "Control", "Alt", "Meta"];
  const note = (where) => (e) => modifiers.includes(e.key) || window.__qvNote(where + ":" + e.key);
  document.addEventListener("keydown", note("document-capture"), true);
  document.addEventListener("keydown", note("document"));
  document.body.addEventListener("keydown", note("body"));
  document.getElementById("field").addEventListener("keydown", note("field"));
  window.addEventListener("keydown", note("window"));
  document.getElementById("field").focus();
</script></body></html>`;

let browser;
let panel;
const open = [];

before(async () => {
  browser = await h.launch();
  panel = await h.startServer({
    "/": PANEL_HTML,
    "/index.html": PANEL_HTML,
    "/runtime-config.js": "window.__APP_CONFIG__ = {};",
    "/with-frame": '<!DOCTYPE html><body><iframe src="/"></iframe></body>',
  });
});

after(async () => {
  await browser.close();
  await panel.close();
});

afterEach(async () => {
  for (const ctx of open.splice(0)) await ctx.close();
  panel.requests.length = 0;
});

async function openPanel({ origin = panel.origin, path = "/", setup = null, width = W, height = H } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  open.push(context);
  const page = await context.newPage();
  await h.pausedClock(page, T0);
  const noise = h.watchConsole(page);
  const notes = [];
  await page.exposeBinding("__qvNote", (_source, note) => notes.push(note));
  await page.addInitScript(() => {
    // Read after the whole dispatch, on a channel the fake clock does not hold back.
    window.addEventListener(
      "keydown",
      (e) => {
        if (["Shift", "Control", "Alt", "Meta"].includes(e.key)) return;
        const channel = new MessageChannel();
        channel.port1.onmessage = () => window.__qvNote(`prevented:${e.key}:${e.defaultPrevented}`);
        channel.port2.postMessage(null);
      },
      true,
    );
  });
  if (setup) await page.addInitScript(setup);
  await page.addInitScript({ content: h.shellText("desktop-refresh.js") });
  const requests = [];
  page.on("request", (r) => requests.push(r.url()));
  let loads = 0;
  page.on("load", () => loads++);
  await page.goto(origin + path);
  return { context, page, notes, noise, requests, loads: () => loads };
}

const REFETCHES = ["/", "/index.html", "/runtime-config.js"];

function refetches() {
  return panel.requests.filter((r) => r.headers["sec-fetch-dest"] === "empty");
}

function overlayCount(page) {
  return page.locator("#quorvane-refresh-overlay").count();
}

async function buttonBox(page) {
  return page.evaluate(() => {
    const b = document.getElementById("quorvane-refresh-btn");
    if (!b) return null;
    const r = b.getBoundingClientRect();
    return { x: r.left, y: r.top };
  });
}

test("refresh keys run the full refresh and never reach the page; other keys pass", async () => {
  const p = await openPanel();
  const keys = [
    ["F5", "F5"],
    ["Shift+F5", "F5"],
    ["Control+F5", "F5"],
    ["Control+r", "r"],
    ["Control+Shift+R", "R"],
    ["Control+Alt+r", "r"],
    ["Meta+r", "r"],
  ];
  for (const [combo, key] of keys) {
    const release = panel.hold("/runtime-config.js");
    try {
      const before = p.loads();
      p.notes.length = 0;
      panel.requests.length = 0;
      await p.page.keyboard.press(combo);
      await h.until(() => p.notes.length >= 1, `${combo}: the key seen`);
      await h.until(() => refetches().length === 3, `${combo}: the re-fetches`);
      assert.deepEqual(p.notes, [`prevented:${key}:true`], combo);
      assert.equal(await overlayCount(p.page), 1, combo);
      assert.equal(p.loads(), before, `${combo}: nothing reloads before the re-fetches settle`);
      release();
      await h.until(() => p.loads() === before + 1, `${combo}: the reload`);
      assert.equal(await overlayCount(p.page), 0);
    } finally {
      release();
    }
  }

  for (const [combo, key] of [
    ["r", "r"],
    ["Shift+R", "R"],
    ["Alt+r", "r"],
    ["F4", "F4"],
  ]) {
    p.notes.length = 0;
    panel.requests.length = 0;
    await p.page.keyboard.press(combo);
    await h.until(() => p.notes.length >= 6, `${combo}: the page's handlers`);
    assert.deepEqual(
      [...p.notes].sort(),
      [
        `body:${key}`,
        `document-capture:${key}`,
        `document:${key}`,
        `field:${key}`,
        `prevented:${key}:false`,
        `window:${key}`,
      ],
      combo,
    );
    assert.equal(await overlayCount(p.page), 0, combo);
    assert.deepEqual(refetches(), [], combo);
  }
  assert.deepEqual(p.noise, []);
});

test("a refresh resets the panel, re-fetches past the cache, clears Cache Storage, then reloads once", async () => {
  const p = await openPanel({
    setup: () => {
      window.__quorvanePanelResetApis = () => {
        window.__qvNote("reset");
        throw new Error("the panel's reset failed");
      };
    },
  });
  await p.context.addCookies([{ name: "session", value: "kept", url: panel.origin }]);
  await p.page.evaluate(async () => {
    await (await caches.open("panel-v1")).put("/x", new Response("old"));
    await caches.open("panel-v2");
  });
  // One re-fetch fails outright; the refresh must go on.
  panel.routes["/index.html"] = (req) => req.socket.destroy();
  const release = panel.hold("/runtime-config.js");
  try {
    await p.page.evaluate(() => window.__quorvaneDesktopRefresh());
    await h.until(() => refetches().length >= 3, "the re-fetches");
    const overlay = await p.page.evaluate(() => {
      const o = document.getElementById("quorvane-refresh-overlay");
      const cs = getComputedStyle(o);
      const ring = o.children[0];
      return {
        parent: o.parentElement.tagName,
        text: o.children[1].textContent,
        children: o.children.length,
        zIndex: cs.zIndex,
        position: cs.position,
        ring: getComputedStyle(ring).animationName,
        covers: document.elementFromPoint(5, 5) === o,
      };
    });
    assert.deepEqual(overlay, {
      parent: "BODY",
      text: "Refreshing Quorvane\u2026",
      children: 2,
      zIndex: "2147483647",
      position: "fixed",
      ring: "quorvane-spin",
      covers: true,
    });
    await h.screenshot(p.page, "refresh-overlay.png");

    // Busy: neither the keys, nor the button, nor the entry point start another.
    await p.page.keyboard.press("F5");
    await p.page.evaluate(() => window.__quorvaneDesktopRefresh());
    await h.settle(p.page);
    assert.equal(await overlayCount(p.page), 1);
    assert.deepEqual(p.notes.filter((n) => n === "reset"), ["reset"]);

    const seen = refetches();
    // A request whose connection was cut may be retried by the browser.
    assert.deepEqual([...new Set(seen.map((r) => r.path))].sort(), [...REFETCHES].sort());
    for (const r of seen) {
      assert.equal(r.method, "GET");
      assert.equal(r.headers["cache-control"], "no-cache", `${r.path}: past the HTTP cache`);
      assert.equal(r.headers.cookie, "session=kept", `${r.path}: credentials go along`);
    }
    assert.equal(p.loads(), 1, "the reload waits for every re-fetch");
  } finally {
    release();
    panel.routes["/index.html"] = PANEL_HTML;
  }
  await h.until(() => p.loads() === 2, "the reload");
  assert.deepEqual(await p.page.evaluate(() => caches.keys()), []);
  assert.deepEqual(p.noise, []);
});

test("offline, a refresh only resets the panel's data and is accepted again at once", async () => {
  const withHook = await openPanel({ setup: () => (window.__quorvanePanelResetApis = () => window.__qvNote("reset")) });
  const bare = await openPanel();
  for (const p of [withHook, bare]) {
    await p.context.setOffline(true);
    p.requests.length = 0;
    p.notes.length = 0;
    await p.page.keyboard.press("F5");
    await p.page.evaluate(() => window.__quorvaneDesktopRefresh());
    await p.page.keyboard.press("Control+r");
    await h.until(() => p.notes.filter((n) => n.startsWith("prevented")).length === 2, "the keys");
    await h.settle(p.page);
    assert.equal(await overlayCount(p.page), 0);
    assert.deepEqual(p.requests, []);
    assert.equal(p.loads(), 1);
    assert.deepEqual(p.noise, []);
  }
  assert.deepEqual(withHook.notes.filter((n) => n === "reset"), ["reset", "reset", "reset"]);
});

test("the button: 44 px, 16 px from the left and bottom by default, hidden in print", async () => {
  const p = await openPanel();
  const shape = await p.page.evaluate(() => {
    const b = document.getElementById("quorvane-refresh-btn");
    const r = b.getBoundingClientRect();
    const cs = getComputedStyle(b);
    const svg = b.querySelector("svg");
    return {
      count: document.querySelectorAll("#quorvane-refresh-btn").length,
      type: b.type,
      title: b.title,
      label: b.getAttribute("aria-label"),
      box: [r.left, r.top, r.width, r.height],
      zIndex: cs.zIndex,
      position: cs.position,
      icon: [svg.getAttribute("width"), svg.getAttribute("height"), svg.querySelectorAll("path").length],
    };
  });
  assert.deepEqual(shape, {
    count: 1,
    type: "button",
    title: "Refresh all (F5)",
    label: "Refresh all",
    box: [16, H - 44 - 16, 44, 44],
    zIndex: "2147483646",
    position: "fixed",
    icon: ["20", "20", 4],
  });
  const display = () => p.page.evaluate(() => getComputedStyle(document.getElementById("quorvane-refresh-btn")).display);
  await p.page.emulateMedia({ media: "print" });
  assert.equal(await display(), "none");
  await p.page.emulateMedia({ media: "screen" });
  assert.equal(await display(), "flex");
});

test("a press that moves under 5 px is a click; 5 px or more is a drag that stores the place", async () => {
  // Offline, each refresh returns at once, so every click shows up as one reset.
  const p = await openPanel({ setup: () => (window.__quorvanePanelResetApis = () => window.__qvNote("reset")) });
  await p.context.setOffline(true);
  const cases = [
    { move: [0, 0], click: true },
    { move: [4, 0], click: true },
    { move: [2, 2], click: true },
    { move: [-2, -2], click: true },
    { move: [0, 4], click: true },
    { move: [5, 0], click: false },
    { move: [3, 2], click: false },
    { move: [0, -5], click: false },
    { move: [120, -300], click: false },
    { move: [-2000, 2000], click: false },
  ];
  for (const c of cases) {
    p.notes.length = 0;
    const start = await buttonBox(p.page);
    const stored = await p.page.evaluate((key) => localStorage.getItem(key), POS_KEY);
    const cx = start.x + 22;
    const cy = start.y + 22;
    await p.page.mouse.move(cx, cy);
    await p.page.mouse.down();
    await p.page.mouse.move(cx + c.move[0], cy + c.move[1]);
    await p.page.mouse.up();
    if (c.click) await h.until(() => p.notes.length > 0, "the click's refresh");
    else await h.settle(p.page, 2);
    const after = await buttonBox(p.page);
    const nowStored = await p.page.evaluate((key) => localStorage.getItem(key), POS_KEY);
    const name = `move ${c.move}`;
    if (c.click) {
      assert.deepEqual(p.notes, ["reset"], name);
      assert.deepEqual(after, start, name);
      assert.equal(nowStored, stored, name);
      const busy = () => p.page.evaluate(() => document.getElementById("quorvane-refresh-btn").classList.contains("busy"));
      assert.equal(await busy(), true, `${name}: the icon turns`);
      await p.page.clock.runFor(1499);
      assert.equal(await busy(), true, name);
      await p.page.clock.runFor(1);
      assert.equal(await busy(), false, name);
    } else {
      assert.deepEqual(p.notes, [], name);
      const want = {
        x: Math.min(Math.max(8, start.x + c.move[0]), W - 52),
        y: Math.min(Math.max(8, start.y + c.move[1]), H - 52),
      };
      assert.deepEqual(after, want, name);
      assert.deepEqual(JSON.parse(nowStored), want, name);
    }
  }
  assert.deepEqual(p.noise, []);
});

test("the stored place is used when valid, clamped to the viewport, and anything else means the default", async () => {
  const DEFAULT = { x: 16, y: H - 60 };
  const cases = [
    { stored: null, want: DEFAULT },
    { stored: '{"x":100,"y":200}', want: { x: 100, y: 200 } },
    { stored: '{"x":100.5,"y":200.25}', want: { x: 100.5, y: 200.25 } },
    { stored: '{"x":-50,"y":99999}', want: { x: 8, y: H - 52 } },
    { stored: '{"x":1e999,"y":3}', want: { x: W - 52, y: 8 } },
    { stored: '{"x":"100","y":200}', want: DEFAULT },
    { stored: '{"x":100,"y":null}', want: DEFAULT },
    { stored: '{"x":100}', want: DEFAULT },
    { stored: "not json", want: DEFAULT },
    { stored: "null", want: DEFAULT },
    { stored: "42", want: DEFAULT },
    { stored: "[100,200]", want: DEFAULT },
    { stored: "", want: DEFAULT },
  ];
  const p = await openPanel();
  for (const c of cases) {
    await p.page.evaluate(
      ([key, value]) => (value === null ? localStorage.removeItem(key) : localStorage.setItem(key, value)),
      [POS_KEY, c.stored],
    );
    await p.page.reload();
    assert.deepEqual(await buttonBox(p.page), c.want, String(c.stored));
  }
});

test("after a drag and a reload in a smaller window the button stays where it was left, clamped", async () => {
  const p = await openPanel();
  const start = await buttonBox(p.page);
  await p.page.mouse.move(start.x + 22, start.y + 22);
  await p.page.mouse.down();
  await p.page.mouse.move(1200 + 22, 700 + 22, { steps: 4 });
  await p.page.mouse.up();
  assert.deepEqual(await buttonBox(p.page), { x: 1200, y: 700 });

  await p.page.setViewportSize({ width: 900, height: 600 });
  await p.page.reload();
  assert.deepEqual(await buttonBox(p.page), { x: 900 - 52, y: 600 - 52 });
  assert.deepEqual(
    JSON.parse(await p.page.evaluate((key) => localStorage.getItem(key), POS_KEY)),
    { x: 1200, y: 700 },
  );
});

test("resizing clamps the button without storing; growing again does not bring it back", async () => {
  const p = await openPanel({
    setup: () => localStorage.setItem("quorvane.desktop.refreshPos", '{"x":1000,"y":700}'),
  });
  assert.deepEqual(await buttonBox(p.page), { x: 1000, y: 700 });
  await p.page.setViewportSize({ width: 600, height: 400 });
  await h.until(async () => (await buttonBox(p.page)).x === 548, "the resize");
  assert.deepEqual(await buttonBox(p.page), { x: 548, y: 348 });
  await p.page.setViewportSize({ width: W, height: H });
  await h.settle(p.page);
  assert.deepEqual(await buttonBox(p.page), { x: 548, y: 348 });
  assert.equal(await p.page.evaluate((key) => localStorage.getItem(key), POS_KEY), '{"x":1000,"y":700}');
});

test("storage that refuses reads and writes leaves the default place and a working drag", async () => {
  const p = await openPanel({
    setup: () => {
      Object.defineProperty(window, "localStorage", {
        get() {
          throw new DOMException("storage is off", "SecurityError");
        },
      });
    },
  });
  assert.deepEqual(await buttonBox(p.page), { x: 16, y: H - 60 });
  await p.page.mouse.move(38, H - 38);
  await p.page.mouse.down();
  await p.page.mouse.move(138, H - 138, { steps: 3 });
  await p.page.mouse.up();
  assert.deepEqual(await buttonBox(p.page), { x: 116, y: H - 160 });
  assert.deepEqual(p.noise, []);
});

test("on the asset origin the keys work with a turning ring, but there is no button", async () => {
  const p = await openPanel({ origin: `http://quorvane.localhost:${panel.port}` });
  assert.equal(await p.page.locator("#quorvane-refresh-btn").count(), 0);
  const release = panel.hold("/runtime-config.js");
  try {
    await p.page.keyboard.press("F5");
    await h.until(() => refetches().length === 3, "the re-fetches");
    const ring = await p.page.evaluate(() => {
      const rules = [...document.styleSheets].flatMap((s) => [...s.cssRules]);
      return {
        keyframes: rules.some((r) => r instanceof CSSKeyframesRule && r.name === "quorvane-spin"),
        animation: getComputedStyle(document.querySelector("#quorvane-refresh-overlay > div")).animationName,
      };
    });
    assert.deepEqual(ring, { keyframes: true, animation: "quorvane-spin" });
  } finally {
    release();
  }
  await h.until(() => p.loads() === 2, "the reload");
  assert.equal(await p.page.locator("#quorvane-refresh-btn").count(), 0);
});

test("a second run adds no second key handler or button; frames get nothing", async () => {
  const p = await openPanel({ setup: () => (window.__quorvanePanelResetApis = () => window.__qvNote("reset")) });
  const first = await p.page.evaluate((text) => {
    const entry = window.__quorvaneDesktopRefresh;
    new Function(text)();
    return entry === window.__quorvaneDesktopRefresh;
  }, h.shellText("desktop-refresh.js"));
  assert.equal(first, true);
  assert.equal(await p.page.locator("#quorvane-refresh-btn").count(), 1);
  await p.context.setOffline(true);
  await p.page.keyboard.press("F5");
  await h.until(() => p.notes.some((n) => n.startsWith("prevented")), "the key");
  await h.settle(p.page);
  assert.deepEqual(p.notes.filter((n) => n === "reset"), ["reset"]);

  const framed = await openPanel({ path: "/with-frame" });
  const frame = framed.page.frames().find((f) => f !== framed.page.mainFrame());
  await frame.waitForLoadState();
  assert.equal(await frame.evaluate(() => typeof window.__quorvaneDesktopRefresh), "undefined");
  assert.equal(await frame.locator("#quorvane-refresh-btn").count(), 0);
  assert.equal(await framed.page.locator("#quorvane-refresh-btn").count(), 1);
});
