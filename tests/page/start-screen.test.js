"use strict";

const { test, before, after, afterEach } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const h = require("./helpers");

const START_TIME = Date.UTC(2025, 0, 6, 9, 0, 0);

let browser;
let assets;
let panel;
let probeStatus = 200;
let open = [];

before(async () => {
  browser = await h.launch();
  assets = await h.startServer(h.assetFiles());
  panel = await h.startServer({
    "/": "<!DOCTYPE html><title>panel</title><p>panel home</p>",
    "/runtime-config.js": (req, res) => {
      res.writeHead(probeStatus, { "content-type": "text/javascript" });
      res.end("window.__APP_CONFIG__ = {};");
    },
  });
});

after(async () => {
  await browser.close();
  await assets.close();
  await panel.close();
});

afterEach(async () => {
  for (const ctx of open.splice(0)) await ctx.close();
  assets.routes["/offline.json"] = h.assetFiles()["/offline.json"];
  probeStatus = 200;
  panel.requests.length = 0;
  assets.requests.length = 0;
});

// A fresh window on the start screen. `bridge` answers the shell's commands
// (null: no bridge in the page at all).
async function openStart({ bridge, width = 1366, height = 860, offline = false, clock = true } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  open.push(context);
  const page = await context.newPage();
  const noise = h.watchConsole(page);
  let calls = [];
  if (bridge !== null) {
    calls = await h.installBridge(
      page,
      bridge ||
        ((cmd) => {
          if (cmd === "desktop_target") return panel.origin;
          throw new Error("unknown command");
        }),
    );
  }
  // Hands the offline screen's animation object to the test.
  await page.addInitScript(() => {
    document.addEventListener("DOMContentLoaded", () => {
      if (!window.lottie) return;
      const load = window.lottie.loadAnimation.bind(window.lottie);
      window.lottie.loadAnimation = (params) => (window.__testAnimation = load(params));
    });
  });
  if (clock) await h.pausedClock(page, START_TIME);
  if (offline) {
    // The start page lives in the executable, so it loads without a network.
    const files = h.assetFiles();
    await page.route(assets.origin + "/**", (route) => {
      const file = files[new URL(route.request().url()).pathname];
      return file ? route.fulfill({ path: file }) : route.abort();
    });
    // A page that was not loaded over the network counts as public to the
    // browser, which then keeps it away from 127.0.0.1; the panel is
    // answered here too.
    await page.route(panel.origin + "/**", (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<p>panel home</p>" }),
    );
    await context.setOffline(true);
  }
  const probes = [];
  page.on("request", (r) => {
    if (r.url().includes("/runtime-config.js")) probes.push(r.url());
  });
  await page.goto(assets.origin + "/index.html");
  return { context, page, calls, noise, probes };
}

function screenState(page) {
  return page.evaluate(() => {
    const root = document.getElementById("qvo-root");
    const loading = document.getElementById("loading");
    return {
      loading: loading ? getComputedStyle(loading).display !== "none" : null,
      title: root && root.querySelector(".qvo-title").textContent,
      status: root && root.querySelector(".qvo-status-text").textContent,
      button: root && root.querySelector(".qvo-btn").textContent,
      disabled: root && root.querySelector(".qvo-btn").disabled,
    };
  });
}

async function waitForStatus(page, status) {
  return h.until(async () => (await screenState(page)).status === status, `status "${status}"`);
}

// Records every text the status line ever shows, so a flash of "0s" is caught.
function recordStatuses(page) {
  return page.evaluate(() => {
    window.__statuses = [];
    const text = document.querySelector(".qvo-status-text");
    window.__statuses.push(text.textContent);
    new MutationObserver(() => window.__statuses.push(text.textContent)).observe(text, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
}

test("any HTTP answer to the probe leads to the panel, replacing the start page", async () => {
  for (const status of [200, 404, 500]) {
    probeStatus = status;
    panel.requests.length = 0;
    const { page, calls, noise } = await openStart();
    await page.waitForURL(panel.origin + "/");
    assert.deepEqual(calls, [{ cmd: "desktop_target", args: {} }], `status ${status}`);
    const [probe, home] = panel.requests;
    assert.equal(probe.path, "/runtime-config.js");
    assert.equal(probe.search, `?ping=${START_TIME}`, "the ping carries the current time");
    assert.equal(probe.headers["sec-fetch-mode"], "no-cors");
    assert.equal(probe.headers["cache-control"], "no-cache", "the probe bypasses every cache");
    assert.equal(home.path, "/");
    assert.equal(home.search, "");
    assert.deepEqual(noise, []);

    // Going back must not return to the start page.
    await page.goBack().catch(() => {});
    assert.notEqual(page.url(), assets.origin + "/index.html", `status ${status}`);
  }
});

test("a probe without an answer is given up after 8 s; the countdown shows 5 to 1, then checks", async () => {
  const release = panel.hold("/runtime-config.js");
  try {
    const { page, calls, noise } = await openStart();
    await h.until(() => panel.hits("/runtime-config.js").length === 1, "the first probe");
    await page.clock.runFor(7999);
    await h.settle(page);
    assert.deepEqual(await screenState(page), {
      loading: true,
      title: null,
      status: null,
      button: null,
      disabled: null,
    });

    await page.clock.runFor(1);
    await waitForStatus(page, "Trying to reconnect \u00b7 retrying in 5s");
    await recordStatuses(page);
    const first = await screenState(page);
    assert.equal(first.loading, false, "the loading card is hidden");
    assert.equal(first.title, "Can't reach Quorvane");

    for (const left of [4, 3, 2, 1]) {
      await page.clock.runFor(1000);
      assert.equal((await screenState(page)).status, `Trying to reconnect \u00b7 retrying in ${left}s`);
    }
    await page.clock.runFor(1000);
    assert.deepEqual(await screenState(page), {
      loading: false,
      title: "Can't reach Quorvane",
      status: "Trying to reconnect\u2026",
      button: "Checking\u2026",
      disabled: true,
    });
    await h.until(() => panel.hits("/runtime-config.js").length === 2, "the second probe");

    // "Try again" while checking must not start a third probe.
    await page.click(".qvo-btn", { force: true });
    await h.settle(page);
    assert.equal(panel.hits("/runtime-config.js").length, 2);

    const statuses = await page.evaluate(() => window.__statuses);
    assert.ok(!statuses.some((s) => /retrying in 0s/.test(s)), `never shows 0: ${statuses.join(" | ")}`);

    release();
    await page.waitForURL(panel.origin + "/");
    assert.deepEqual(
      calls.map((c) => c.cmd),
      ["desktop_target"],
      "the target is asked for once",
    );
    assert.equal(assets.hits("/offline.json").length, 1);
    assert.deepEqual(noise, []);
  } finally {
    release();
  }
});

test("offline at start: the shell is asked, no probe is sent, the offline copy shows; online retries at once", async () => {
  const { context, page, calls, probes } = await openStart({ offline: true });
  await waitForStatus(page, "Waiting for a connection \u00b7 retrying in 5s");
  assert.equal((await screenState(page)).title, "You're offline");
  assert.deepEqual(calls, [{ cmd: "desktop_target", args: {} }]);
  assert.deepEqual(probes, []);

  // The countdown's own attempt, still offline: no probe either.
  await page.clock.runFor(5000);
  await waitForStatus(page, "Waiting for a connection \u00b7 retrying in 5s");
  assert.deepEqual(probes, []);

  await page.clock.runFor(2000);
  assert.equal((await screenState(page)).status, "Waiting for a connection \u00b7 retrying in 3s");
  await context.setOffline(false);
  await page.waitForURL(panel.origin + "/");
  assert.equal(probes.length, 1, "the online event probed without waiting for the countdown");
  assert.equal(calls.length, 1, "the held target is reused");
});

test("window events: offline does nothing before the screen exists, then only switches the copy", async () => {
  let giveTarget;
  const target = new Promise((resolve) => (giveTarget = resolve));
  const { context, page, calls, probes } = await openStart({
    bridge: (cmd) => (cmd === "desktop_target" ? target : Promise.reject(new Error("no"))),
  });
  await h.until(() => calls.length === 1, "the target request");
  await context.setOffline(true);
  await h.settle(page);
  assert.deepEqual(await screenState(page), { loading: true, title: null, status: null, button: null, disabled: null });

  // The attempt resumes with the browser offline: no probe, offline copy.
  giveTarget(panel.origin);
  await waitForStatus(page, "Waiting for a connection \u00b7 retrying in 5s");
  assert.deepEqual(probes, []);

  // Online starts an attempt at once; the probe hangs and fails after 8 s,
  // and the mode is chosen anew.
  const release = panel.hold("/runtime-config.js");
  try {
    await page.clock.runFor(1000);
    await context.setOffline(false);
    await h.until(() => panel.hits("/runtime-config.js").length === 1, "the probe after online");
    assert.equal((await screenState(page)).status, "Waiting for a connection\u2026");
    await page.clock.runFor(8000);
    await waitForStatus(page, "Trying to reconnect \u00b7 retrying in 5s");
    assert.equal((await screenState(page)).title, "Can't reach Quorvane");

    // While counting down, offline swaps the copy and leaves the countdown alone.
    await page.clock.runFor(2000);
    await context.setOffline(true);
    await waitForStatus(page, "Waiting for a connection \u00b7 retrying in 3s");
    assert.equal((await screenState(page)).title, "You're offline");
    await page.clock.runFor(1000);
    assert.equal((await screenState(page)).status, "Waiting for a connection \u00b7 retrying in 2s");
    assert.equal(panel.hits("/runtime-config.js").length, 1);

    await context.setOffline(false);
    release();
    await page.waitForURL(panel.origin + "/");
    assert.equal(calls.length, 1);
  } finally {
    release();
  }
});

test("a failing shell leaves the target unset, so the next attempt asks again", async () => {
  const cases = [
    { name: "command rejects", answers: ["reject", "target"] },
    { name: "command answers no text", answers: [null, "target"] },
    { name: "no bridge in the page", answers: null },
  ];
  for (const c of cases) {
    const answers = c.answers ? [...c.answers] : null;
    const { page, calls, probes, noise } = await openStart({
      bridge:
        answers &&
        (() => {
          const next = answers.shift();
          if (next === "reject") throw new Error("not allowed");
          return next === "target" ? panel.origin : next;
        }),
    });
    await waitForStatus(page, "Trying to reconnect \u00b7 retrying in 5s");
    assert.deepEqual(probes, [], c.name);
    if (c.answers) {
      await page.click(".qvo-btn");
      await page.waitForURL(panel.origin + "/");
      assert.deepEqual(
        calls.map((x) => x.cmd),
        ["desktop_target", "desktop_target"],
        c.name,
      );
    } else {
      await page.clock.runFor(5000);
      await waitForStatus(page, "Trying to reconnect \u00b7 retrying in 5s");
      assert.deepEqual(probes, [], c.name);
    }
    assert.deepEqual(noise, [], c.name);
  }
});

test("two attempts that fail before the screen exists leave one screen, the one the page drives", async () => {
  const release = assets.hold("/offline.json");
  try {
    const { page, calls, noise } = await openStart({ bridge: () => Promise.reject(new Error("down")) });
    await h.until(() => assets.hits("/offline.json").length === 1, "the first animation fetch");
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    // The browser may hold a second fetch of the same file behind the first.
    await h.until(() => calls.length === 2, "the second attempt");
    await h.settle(page);
    release();
    await waitForStatus(page, "Trying to reconnect \u00b7 retrying in 5s");
    await h.settle(page);
    assert.equal(await page.locator("#qvo-style").count(), 2, "both attempts mounted a screen");
    assert.equal(await page.locator("#qvo-root").count(), 1);

    // The countdown and the button act on the screen that is shown.
    await page.clock.runFor(1000);
    assert.equal((await screenState(page)).status, "Trying to reconnect \u00b7 retrying in 4s");
    await page.click(".qvo-btn");
    await h.until(() => calls.length === 3, "the retry asks the shell again");
    await waitForStatus(page, "Trying to reconnect \u00b7 retrying in 5s");
    assert.equal(await page.locator("#qvo-root").count(), 1);
    assert.deepEqual(noise, []);
  } finally {
    release();
  }
});

test("an animation that cannot be fetched or parsed gives the static icon, fetched only once", async () => {
  const cases = [
    {
      name: "missing",
      route: (req, res) => {
        res.writeHead(404);
        res.end("gone");
      },
    },
    { name: "not JSON", route: "{ this is not json" },
  ];
  const release = panel.hold("/runtime-config.js");
  try {
    for (const c of cases) {
      assets.requests.length = 0;
      assets.routes["/offline.json"] = c.route;
      const { page, noise } = await openStart({ bridge: () => Promise.reject(new Error("down")) });
      await waitForStatus(page, "Trying to reconnect \u00b7 retrying in 5s");
      await page.clock.runFor(5000);
      await h.settle(page);
      await waitForStatus(page, "Trying to reconnect \u00b7 retrying in 5s");
      const icon = await page.evaluate(() => {
        const box = document.querySelector(".qvo-anim");
        return box.children.length === 1 && box.querySelector('path[d="m2 2 20 20"]') !== null;
      });
      assert.equal(icon, true, c.name);
      assert.equal(assets.hits("/offline.json").length, 1, c.name);
      assert.deepEqual(noise, [], c.name);
    }
  } finally {
    release();
  }
});

test("screenshots: loading card and both offline modes, wide and narrow", async () => {
  const release = panel.hold("/runtime-config.js");
  try {
    const { context, page } = await openStart();
    await h.until(() => panel.hits("/runtime-config.js").length === 1, "the first probe");
    const card = await page.evaluate(() => {
      const main = document.querySelector("main#loading.card");
      return {
        lang: document.documentElement.lang,
        title: document.title,
        children: [...main.children].map((c) => c.tagName + (c.className ? "." + c.className : "")),
        alt: main.querySelector("img").getAttribute("alt"),
        heading: main.querySelector("h1").textContent,
        logo: main.querySelector("img").naturalWidth,
      };
    });
    assert.deepEqual(card, {
      lang: "en",
      title: "Quorvane",
      children: ["IMG", "H1", "DIV.spinner"],
      alt: "",
      heading: "Quorvane",
      logo: fs.existsSync(h.assetFiles()["/logo.png"]) ? 256 : 0,
    });
    await h.screenshot(page, "start-loading.png");

    await page.clock.runFor(8000);
    await waitForStatus(page, "Trying to reconnect \u00b7 retrying in 5s");
    if (h.hasAnimation()) {
      // Mid-loop, where the symbol and the slash are both visible.
      await page.evaluate(() => window.__testAnimation.goToAndStop(150, true));
    }
    await h.screenshot(page, "offline-unreachable-wide.png");
    await page.setViewportSize({ width: 520, height: 860 });
    await h.screenshot(page, "offline-unreachable-narrow.png");
    await context.setOffline(true);
    await waitForStatus(page, "Waiting for a connection \u00b7 retrying in 5s");
    await h.screenshot(page, "offline-offline-narrow.png");
    await page.setViewportSize({ width: 1366, height: 860 });
    await h.screenshot(page, "offline-offline-wide.png");
  } finally {
    release();
  }
});
