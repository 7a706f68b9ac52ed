"use strict";

const { test, before, after, afterEach } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./helpers");

const T0 = Date.UTC(2025, 2, 3, 8, 0, 0);
const HEARTBEAT = 15000;

const PANEL_HTML =
  '<!DOCTYPE html><html><head><title>panel</title></head><body><textarea id="draft">half a reply</textarea></body></html>';

let browser;
let panel;
let api;
let apiStatus = 200;
const open = [];

const KIT = {};

before(async () => {
  browser = await h.launch();
  panel = await h.startServer({
    "/": PANEL_HTML,
    "/with-frame": '<!DOCTYPE html><body><p>top</p><iframe src="/"></iframe></body>',
  });
  api = await h.startServer({
    "/api/v1/health": (req, res) => {
      res.writeHead(apiStatus, { "content-type": "application/json" });
      res.end("{}");
    },
  });
  KIT.player = h.lottieText();
  KIT.ui = h.shellText("offline-ui.js");
  KIT.animation = h.animationText();
});

after(async () => {
  await browser.close();
  await panel.close();
  await api.close();
});

afterEach(async () => {
  for (const ctx of open.splice(0)) await ctx.close();
  apiStatus = 200;
  api.requests.length = 0;
});

function kitBridge(kit = KIT) {
  return (cmd) => {
    if (cmd === "desktop_offline_kit") return typeof kit === "function" ? kit() : kit;
    throw new Error(`unexpected ${cmd}`);
  };
}

// A panel page with the watcher running before the page's scripts, as the
// shell attaches it. Probes of the API's health follow `probe.mode`: "ok"
// (answered here), "real" (the API server answers with apiStatus), "fail"
// (network error) or "hang" (no answer ever).
async function openPanel({
  bridge = kitBridge(),
  builtInBase = api.origin + "/api/v1",
  offline = false,
  path = "/",
  origin = panel.origin,
  setup = null,
} = {}) {
  const context = await browser.newContext({ viewport: { width: 1366, height: 860 } });
  open.push(context);
  const page = await context.newPage();
  // First, so that the watcher's own timers are the fake ones.
  await h.pausedClock(page, T0);
  const noise = h.watchConsole(page);
  const calls = bridge === null ? [] : await h.installBridge(page, bridge);
  const notes = [];
  await page.exposeBinding("__qvNote", (_source, note) => notes.push(note));
  if (setup) await page.addInitScript(setup);
  await page.addInitScript({ content: h.watcherText(builtInBase) });

  const probe = { mode: "ok", urls: [] };
  await page.route(
    (url) => url.pathname.endsWith("/health"),
    (route) => {
      probe.urls.push(route.request().url());
      if (probe.mode === "fail") return route.abort("connectionfailed");
      if (probe.mode === "hang") return undefined;
      if (probe.mode === "ok") return route.fulfill({ status: 200, body: "{}" });
      return route.fallback();
    },
  );
  if (offline) {
    // Served from the browser's cache, as a page loaded while offline would be.
    await page.route(origin + "/**", (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: PANEL_HTML }),
    );
    await context.setOffline(true);
  }
  let loads = 0;
  page.on("load", () => loads++);
  await page.goto(origin + path);
  return { context, page, calls, notes, noise, probe, loads: () => loads };
}

function screen(page) {
  return page.evaluate(() => {
    const roots = document.querySelectorAll("#qvo-root");
    if (roots.length === 0) return null;
    const root = roots[0];
    return {
      roots: roots.length,
      title: root.querySelector(".qvo-title").textContent,
      status: root.querySelector(".qvo-status-text").textContent,
    };
  });
}

const UNREACHABLE_5 = { roots: 1, title: "Can't reach Quorvane", status: "Trying to reconnect \u00b7 retrying in 5s" };
const OFFLINE_5 = { roots: 1, title: "You're offline", status: "Waiting for a connection \u00b7 retrying in 5s" };

async function waitScreen(page, want) {
  await h.until(async () => {
    const s = await screen(page);
    return JSON.stringify(s) === JSON.stringify(want);
  }, `screen ${JSON.stringify(want)}`);
}

// One heartbeat (or other trigger) and the probe it sends, answered.
async function heartbeat(p, count) {
  await p.page.clock.runFor(HEARTBEAT);
  await h.until(() => p.probe.urls.length >= count, `probe ${count}`);
  await h.settle(p.page);
}

async function dispatchFocus(page) {
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
}

test("two failed probes in a row raise the screen; an answer in between resets the count", async () => {
  // Each timeline runs on one page; the screen may only be up after the last step.
  const timelines = [
    ["fail", "ok", "fail", "ok", "fail", "fail"],
    ["fail", "focus-fail"],
  ];
  for (const steps of timelines) {
    const p = await openPanel();
    for (const [i, step] of steps.entries()) {
      p.probe.mode = step === "focus-fail" ? "fail" : step;
      if (step === "focus-fail") {
        await dispatchFocus(p.page);
        await h.until(() => p.probe.urls.length > i, "focus probe");
        await h.settle(p.page);
      } else {
        await heartbeat(p, i + 1);
      }
      const name = steps.slice(0, i + 1).join(", ");
      if (i < steps.length - 1) assert.equal(await screen(p.page), null, name);
      else await waitScreen(p.page, UNREACHABLE_5);
    }
    assert.equal(await p.page.locator("#draft").inputValue(), "half a reply", "the page underneath stays");
    assert.equal(p.probe.urls.length, steps.length);
    assert.deepEqual(p.calls.map((x) => x.cmd), ["desktop_offline_kit"]);
    assert.deepEqual(p.noise, []);
  }
});

test("every probe is a no-cors, uncached GET of /health, and any HTTP answer counts as reachable", async () => {
  const p = await openPanel();
  p.probe.mode = "real";
  let n = 0;
  for (const status of [200, 204, 404, 500, 503]) {
    apiStatus = status;
    // Two in a row, so one status taken for a failure would raise the screen.
    for (let i = 0; i < 2; i++) await heartbeat(p, ++n);
    await h.until(() => api.requests.length === n, "the API saw the probe");
    assert.equal(await screen(p.page), null, `status ${status}`);
  }
  for (const r of api.requests) {
    assert.equal(r.method, "GET");
    assert.equal(r.path, "/api/v1/health");
    assert.match(r.search, /^\?ping=\d+$/);
    assert.equal(r.headers["sec-fetch-mode"], "no-cors");
    assert.equal(r.headers["cache-control"], "no-cache");
  }
  assert.equal(api.requests[0].search, `?ping=${T0 + HEARTBEAT}`, "the ping is the time of the probe");
  assert.deepEqual(p.calls, []);
});

test("the probe URL: the panel's API base when set, else the built-in one, without trailing slashes", async () => {
  const builtIn = "http://api.example.test/api/v1";
  // The panel's configuration is read at each probe, so one page serves the table.
  const cases = [
    { config: undefined, want: builtIn },
    { config: {}, want: builtIn },
    { config: { VITE_API_BASE_URL: "" }, want: builtIn },
    { config: { VITE_API_BASE_URL: null }, want: builtIn },
    { config: { VITE_API_BASE_URL: "http://panel-api.test/v2//" }, want: "http://panel-api.test/v2" },
    { config: { VITE_API_BASE_URL: "http://panel-api.test/v3" }, want: "http://panel-api.test/v3" },
  ];
  const p = await openPanel({ builtInBase: builtIn });
  for (const [i, c] of cases.entries()) {
    await p.page.evaluate((config) => {
      if (config === undefined) delete window.__APP_CONFIG__;
      else window.__APP_CONFIG__ = config;
    }, c.config);
    await dispatchFocus(p.page);
    await h.until(() => p.probe.urls.length === i + 1, "the probe");
    await h.settle(p.page);
    assert.equal(p.probe.urls[i], `${c.want}/health?ping=${T0}`, JSON.stringify(c.config));
  }

  const slashed = await openPanel({ builtInBase: builtIn + "///" });
  await dispatchFocus(slashed.page);
  await h.until(() => slashed.probe.urls.length === 1, "the probe");
  assert.equal(slashed.probe.urls[0], `${builtIn}/health?ping=${T0}`);
});

test('an "offline" event raises the screen only when it lasts 1500 ms', async () => {
  const p = await openPanel();
  await p.context.setOffline(true);
  await p.page.clock.runFor(1499);
  await p.context.setOffline(false);
  await p.page.clock.runFor(5000);
  await h.settle(p.page);
  assert.equal(await screen(p.page), null);
  assert.deepEqual(p.calls, []);

  await p.context.setOffline(true);
  await p.page.clock.runFor(1499);
  await h.settle(p.page);
  assert.equal(await screen(p.page), null);
  await p.page.clock.runFor(1);
  await waitScreen(p.page, OFFLINE_5);
  assert.deepEqual(p.probe.urls, [], "no probe while the browser reports offline");
  assert.deepEqual(p.noise, []);
});

test("a page loaded offline shows the screen at once and checks without sending probes", async () => {
  const p = await openPanel({ offline: true });
  await waitScreen(p.page, OFFLINE_5);
  assert.equal(
    await p.page.evaluate(() => document.getElementById("qvo-root").parentElement.tagName),
    "BODY",
  );
  await p.page.clock.runFor(5000);
  await waitScreen(p.page, OFFLINE_5);
  assert.deepEqual(p.probe.urls, []);
  assert.equal(p.loads(), 1);
  assert.deepEqual(p.noise, []);
});

test("while the screen is up, heartbeats and focus do nothing; online checks at once", async () => {
  // Loaded offline, the heartbeat keeps running under the screen.
  const p = await openPanel({ offline: true, setup: () => (window.__quorvanePanelResetApis = () => {}) });
  await waitScreen(p.page, OFFLINE_5);
  // Shift the countdown off the heartbeat's beat: a check at 2.5 s restarts it,
  // so at 15 s it stands at 3 unless something else checked.
  await p.page.clock.runFor(2500);
  await p.page.click(".qvo-btn");
  await waitScreen(p.page, OFFLINE_5);
  await p.page.clock.runFor(HEARTBEAT - 2500);
  await h.settle(p.page);
  const at3 = { ...OFFLINE_5, status: "Waiting for a connection \u00b7 retrying in 3s" };
  assert.deepEqual(await screen(p.page), at3);
  await dispatchFocus(p.page);
  await h.settle(p.page);
  assert.deepEqual(await screen(p.page), at3);

  await p.context.setOffline(false);
  await h.until(async () => (await screen(p.page)) === null, "the screen lifts");
  assert.equal(p.probe.urls.length, 1);
});

test('a lasting "offline" under the screen only switches its copy; the countdown runs on', async () => {
  const p = await openPanel();
  p.probe.mode = "fail";
  await heartbeat(p, 1);
  await heartbeat(p, 2);
  await waitScreen(p.page, UNREACHABLE_5);
  const at = (title, status, seconds) => ({ roots: 1, title, status: `${status} \u00b7 retrying in ${seconds}s` });

  await p.page.clock.runFor(2000);
  await p.context.setOffline(true);
  await p.page.clock.runFor(1499);
  await h.settle(p.page);
  assert.deepEqual(await screen(p.page), at("Can't reach Quorvane", "Trying to reconnect", 2), "not yet confirmed");
  await p.page.clock.runFor(1);
  await waitScreen(p.page, at("You're offline", "Waiting for a connection", 2));
  await p.page.clock.runFor(500);
  assert.deepEqual(await screen(p.page), at("You're offline", "Waiting for a connection", 1));

  // The countdown's check, offline, fails at once without a request.
  await p.page.clock.runFor(1000);
  await waitScreen(p.page, OFFLINE_5);
  assert.equal(p.probe.urls.length, 2);
  assert.deepEqual(p.calls.map((c) => c.cmd), ["desktop_offline_kit"], "the screen is not raised again");
  assert.deepEqual(p.noise, []);
});

test("recovery destroys the screen and calls the reset hook once, or reloads without a working hook", async () => {
  const cases = [
    {
      name: "hook",
      setup: () => (window.__quorvanePanelResetApis = () => window.__qvNote("reset")),
      resets: 1,
      reloads: 0,
    },
    { name: "no hook", setup: null, resets: 0, reloads: 1 },
    { name: "hook not a function", setup: () => (window.__quorvanePanelResetApis = "soon"), resets: 0, reloads: 1 },
    {
      name: "hook throws",
      setup: () =>
        (window.__quorvanePanelResetApis = () => {
          window.__qvNote("reset");
          throw new Error("stale");
        }),
      resets: 1,
      reloads: 1,
    },
  ];
  for (const c of cases) {
    const p = await openPanel({ setup: c.setup });
    await p.context.setOffline(true);
    await p.page.clock.runFor(1500);
    await waitScreen(p.page, OFFLINE_5);
    await p.context.setOffline(false);
    if (c.reloads) {
      await h.until(() => p.loads() === 2, "the reload");
    } else {
      await h.until(async () => (await screen(p.page)) === null, "the screen lifts");
      await h.settle(p.page);
    }
    assert.equal(await screen(p.page), null, c.name);
    assert.equal(await p.page.locator("#qvo-style").count(), 0, c.name);
    assert.equal(p.notes.filter((n) => n === "reset").length, c.resets, c.name);
    assert.equal(p.loads() - 1, c.reloads, c.name);
    assert.deepEqual(p.noise, [], c.name);
  }
});

test("after a recovery the heartbeat runs again and a later drop is caught, without asking for the kit again", async () => {
  const p = await openPanel({ setup: () => (window.__quorvanePanelResetApis = () => window.__qvNote("reset")) });
  p.probe.mode = "fail";
  await heartbeat(p, 1);
  await heartbeat(p, 2);
  await waitScreen(p.page, UNREACHABLE_5);

  // A failed check while the screen is up counts down again.
  await p.page.clock.runFor(5000);
  await h.until(() => p.probe.urls.length === 3, "the countdown's check");
  await waitScreen(p.page, UNREACHABLE_5);

  p.probe.mode = "ok";
  await p.page.click(".qvo-btn");
  await h.until(async () => (await screen(p.page)) === null, "the screen lifts");
  assert.deepEqual(p.notes, ["reset"]);

  p.probe.mode = "fail";
  await heartbeat(p, 5);
  await heartbeat(p, 6);
  await waitScreen(p.page, UNREACHABLE_5);
  assert.deepEqual(p.calls.map((c) => c.cmd), ["desktop_offline_kit"]);
  assert.equal(p.loads(), 1);
  assert.deepEqual(p.noise, []);
});

test("raises that overlap while the kit loads mount one screen from one request", async () => {
  let giveKit;
  const kitAnswer = new Promise((resolve) => (giveKit = resolve));
  const p = await openPanel({ bridge: kitBridge(() => kitAnswer) });
  p.probe.mode = "fail";
  await heartbeat(p, 1);
  await heartbeat(p, 2);
  await h.until(() => p.calls.length === 1, "the kit request");
  await dispatchFocus(p.page);
  await h.until(() => p.probe.urls.length === 3, "the focus probe");
  await p.context.setOffline(true);
  await p.page.clock.runFor(1500);
  await h.settle(p.page);
  giveKit(KIT);
  await waitScreen(p.page, OFFLINE_5);
  await h.settle(p.page);
  assert.equal((await screen(p.page)).roots, 1);
  assert.equal(p.calls.length, 1);
});

test("the offline kit: player only without a lottie global, static icon on its failures", async () => {
  const player = 'window.__qvNote("player ran");';
  const stubLottie = () => {
    window.lottie = {
      loadAnimation(params) {
        window.__qvNote("page's player used");
        params.container.appendChild(document.createElementNS("http://www.w3.org/2000/svg", "svg"));
        return { stop() {}, destroy() {} };
      },
    };
  };
  const cases = [
    { name: "real kit", kit: KIT, box: "animation" },
    { name: "page has lottie", kit: { ...KIT, player }, setup: stubLottie, box: "animation", notes: ["page's player used"] },
    { name: "player without lottie", kit: { ...KIT, player }, box: "icon", notes: ["player ran"] },
    { name: "player throws", kit: { ...KIT, player: "throw new Error('no player')" }, box: "icon" },
    { name: "animation not JSON", kit: { ...KIT, animation: "{oops" }, box: "icon" },
  ];
  for (const c of cases) {
    const p = await openPanel({ bridge: kitBridge(c.kit), setup: c.setup || null });
    await p.context.setOffline(true);
    await p.page.clock.runFor(1500);
    await waitScreen(p.page, OFFLINE_5);
    const box = await p.page.evaluate(() => {
      const anim = document.querySelector(".qvo-anim");
      if (anim.querySelector('path[d="m2 2 20 20"]')) return "icon";
      return anim.querySelector("svg") ? "animation" : "empty";
    });
    assert.equal(box, c.box, c.name);
    assert.deepEqual(p.notes, c.notes || [], c.name);
    assert.deepEqual(p.noise, [], c.name);
  }
});

test("a kit that cannot be had or cannot run reloads the page", async () => {
  let kit;
  const cases = [
    { name: "command rejects", kit: () => Promise.reject(new Error("denied")) },
    { name: "ui throws", kit: () => ({ ...KIT, ui: "throw new Error('broken ui')" }) },
    { name: "ui installs nothing", kit: () => ({ ...KIT, ui: "" }) },
    { name: "answer is not a kit", kit: () => "kit" },
  ];
  // The reloaded page starts afresh, so one page serves every case. Focus
  // drives the probes here: the fake clock replays its past moves into every
  // new document, and heartbeats would fire again there.
  const twoMisses = async (q) => {
    for (let i = 1; i <= 2; i++) {
      const before = q.probe.urls.length;
      await dispatchFocus(q.page);
      await h.until(() => q.probe.urls.length > before, "focus probe");
      await h.settle(q.page);
    }
  };
  const p = await openPanel({ bridge: kitBridge(() => kit()) });
  p.probe.mode = "fail";
  for (const c of cases) {
    kit = c.kit;
    const loads = p.loads();
    await twoMisses(p);
    await h.until(() => p.loads() === loads + 1, `${c.name}: reload`);
    await h.settle(p.page);
    assert.equal(await screen(p.page), null, c.name);
    assert.equal(p.loads(), loads + 1, c.name);
  }
  assert.equal(p.calls.length, cases.length);

  const bare = await openPanel({ bridge: null });
  bare.probe.mode = "fail";
  await twoMisses(bare);
  await h.until(() => bare.loads() === 2, "no bridge: reload");
  assert.deepEqual(p.noise, []);
  assert.deepEqual(bare.noise, []);
});

test("the watcher stands down in frames, on the asset origin and on a second run", async () => {
  // Frame: the top page watches, the frame does not.
  const framed = await openPanel({ path: "/with-frame" });
  const frame = framed.page.frames().find((f) => f !== framed.page.mainFrame());
  await frame.waitForLoadState();
  assert.equal(await framed.page.evaluate(() => window.__quorvaneOfflineWatch), true);
  assert.equal(await frame.evaluate(() => window.__quorvaneOfflineWatch), undefined);
  await framed.context.setOffline(true);
  await framed.page.clock.runFor(1500);
  await waitScreen(framed.page, OFFLINE_5);
  assert.equal(await frame.evaluate(() => document.querySelectorAll("#qvo-root").length), 0);
  assert.equal(framed.calls.length, 1);

  // Asset origin: the start page does its own offline handling.
  const asset = await openPanel({ origin: `http://quorvane.localhost:${panel.port}`, offline: true });
  assert.equal(await asset.page.evaluate(() => window.__quorvaneOfflineWatch), true);
  await asset.context.setOffline(false);
  asset.probe.mode = "fail";
  await asset.page.clock.runFor(HEARTBEAT * 2);
  await dispatchFocus(asset.page);
  await h.settle(asset.page);
  assert.deepEqual(asset.probe.urls, []);
  assert.equal(await screen(asset.page), null);
  assert.deepEqual(asset.calls, []);

  // Second run in the same page: still one probe per heartbeat.
  const twice = await openPanel();
  await twice.page.evaluate((text) => new Function(text)(), h.watcherText(api.origin + "/api/v1"));
  await heartbeat(twice, 1);
  await h.settle(twice.page);
  assert.equal(twice.probe.urls.length, 1);
  await dispatchFocus(twice.page);
  await h.until(() => twice.probe.urls.length >= 2, "focus probe");
  await h.settle(twice.page);
  assert.equal(twice.probe.urls.length, 2);
});
