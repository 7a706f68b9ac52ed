// Shared fixtures for the page tests: Debian's Chromium through playwright-core,
// small real HTTP servers on 127.0.0.1, a stand-in for the shell's bridge that
// the test answers from Node, and the place where screenshots go.
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { chromium } = require("playwright-core");

const ROOT = path.resolve(__dirname, "..", "..");
const SHELL = path.join(ROOT, "shell");
const LOTTIE = path.join(ROOT, "node_modules", "lottie-web", "build", "player", "lottie_light.min.js");
const API_TOKEN = "@QUORVANE_API_BASE@";

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// chromium.launch gives every browser a fresh temporary profile.
function launch() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
}

function shellText(name) {
  return fs.readFileSync(path.join(SHELL, name), "utf8");
}

function watcherText(apiBase) {
  const text = shellText("desktop-offline.js");
  if (!text.includes(API_TOKEN)) throw new Error("the watcher lost its API base token");
  return text.split(API_TOKEN).join(apiBase);
}

function lottieText() {
  return fs.readFileSync(LOTTIE, "utf8");
}

const ANIMATION_FILE = path.join(SHELL, "offline.json");

function hasAnimation() {
  return fs.existsSync(ANIMATION_FILE);
}

function animationText() {
  return fs.readFileSync(ANIMATION_FILE, "utf8");
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".json": "application/json",
  ".png": "image/png",
};

// The start page's folder as the shell serves it: the names it loads,
// mapped to the real files.
function assetFiles() {
  return {
    "/index.html": path.join(SHELL, "index.html"),
    "/offline-ui.js": path.join(SHELL, "offline-ui.js"),
    "/lottie_light.min.js": LOTTIE,
    "/logo.png": path.join(SHELL, "logo.png"),
    "/offline.json": ANIMATION_FILE,
  };
}

function sendFile(res, file) {
  fs.readFile(file, (err, body) => {
    if (err) {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("missing");
      return;
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] || "application/octet-stream" });
    res.end(body);
  });
}

// A real server on an ephemeral port. `routes` maps a path (without query) to
// a file name, a string body, or a function (req, res). Every request is kept
// in `requests` with its path, query and headers. `hold(pathname)` keeps the
// answers to that path back until the returned release function is called.
async function startServer(routes = {}, fallback) {
  const requests = [];
  const held = new Map();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push({ method: req.method, path: url.pathname, search: url.search, headers: req.headers });
    const answer = () => {
      const route = routes[url.pathname];
      if (typeof route === "function") return route(req, res, url);
      if (typeof route === "string" && route.startsWith("/")) return sendFile(res, route);
      if (typeof route === "string") {
        res.writeHead(200, { "content-type": TYPES[path.extname(url.pathname)] || TYPES[".html"] });
        return res.end(route);
      }
      if (fallback) return fallback(req, res, url);
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not here");
    };
    const queue = held.get(url.pathname);
    if (queue) queue.push(answer);
    else answer();
  });
  server.keepAliveTimeout = 1;
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    requests,
    routes,
    hits: (pathname) => requests.filter((r) => r.path === pathname),
    hold(pathname) {
      const queue = [];
      held.set(pathname, queue);
      return () => {
        held.delete(pathname);
        for (const go of queue.splice(0)) go();
      };
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// Installs `window.__quorvaneBridge` in every document of the page, answered
// by `handler(cmd, args)` in Node: return a value to resolve, throw (or
// return a rejected promise) to reject with the error's message as text.
// Calls are kept in `calls` across navigations.
async function installBridge(page, handler) {
  const calls = [];
  await page.exposeBinding("__qvBridgeCall", async (_source, cmd, args) => {
    calls.push({ cmd, args });
    try {
      return { ok: true, value: await handler(cmd, args) };
    } catch (e) {
      return { ok: false, error: String((e && e.message) || e) };
    }
  });
  await page.addInitScript(() => {
    if (window !== window.top) return;
    window.__quorvaneBridge = {
      invoke(cmd, args) {
        return window.__qvBridgeCall(cmd, args).then((r) => (r.ok ? r.value : Promise.reject(r.error)));
      },
      listen() {
        return Promise.resolve(() => {});
      },
      unlisten() {},
    };
  });
  return calls;
}

// Uncaught errors and console output from the page; the page half must stay
// silent. The browser's own notes about failed loads are the network's doing.
function watchConsole(page) {
  const noise = [];
  page.on("pageerror", (e) => noise.push(`pageerror: ${e.message}`));
  page.on("console", (m) => {
    if (/^Failed to load resource/.test(m.text())) return;
    noise.push(`console.${m.type()}: ${m.text()}`);
  });
  return noise;
}

// Waits in real time (generously) for something the page reaches by itself.
async function until(fn, what = "condition", timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 15));
  }
}

// Lets in-flight page work (bridge answers, fetches) finish before a check
// that something did NOT happen.
async function settle(page, rounds = 5) {
  for (let i = 0; i < rounds; i++) {
    // A page that navigates meanwhile has settled in its own way.
    await page.evaluate(() => new Promise((r) => queueMicrotask(r))).catch(() => {});
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A fake clock that only moves when the test says so. Must run before the
// first navigation.
async function pausedClock(page, time) {
  await page.clock.install({ time: time - 60000 });
  await page.clock.pauseAt(time);
}

function screenshotDir() {
  const dir = path.join(process.env.QV_BUILD_DIR || path.join(ROOT, "build"), "screenshots");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

async function screenshot(page, name) {
  await page.screenshot({ path: path.join(screenshotDir(), name), animations: "disabled" });
}

module.exports = {
  ROOT,
  SHELL,
  LOTTIE,
  launch,
  shellText,
  watcherText,
  lottieText,
  hasAnimation,
  animationText,
  assetFiles,
  startServer,
  installBridge,
  watchConsole,
  until,
  settle,
  pausedClock,
  screenshot,
  screenshotDir,
};
