// Connection watcher: runs before the panel's own scripts in every page of the
// main window. When the panel's API stops answering it lays the offline screen
// over the live page (so drafts survive) and lifts it once the API is back.
// Everything the screen needs comes from the shell, since the network is gone
// by the time it is needed.
(function () {
  "use strict";
  try {
    if (window.top !== window.self) return;
  } catch (e) {
    return;
  }
  if (window.__quorvaneOfflineWatch) return;
  window.__quorvaneOfflineWatch = true;
  // The start page handles its own offline state.
  if (location.protocol === "quorvane:" || location.hostname === "quorvane.localhost") return;

  const API_BASE = "@QUORVANE_API_BASE@";
  const HEARTBEAT_MS = 15000;
  const RETRY_SECONDS = 5;
  const CONFIRM_MS = 1500;
  const PROBE_TIMEOUT_MS = 6000;
  const MISS_THRESHOLD = 2;

  let kit = null;
  let kitLoading = null;
  let screen = null;
  let tick = null;
  let heartbeat = null;
  let confirmTimer = null;
  let probing = false;
  let misses = 0;
  let remaining = 0;

  function modeNow() {
    return navigator.onLine ? "unreachable" : "offline";
  }

  function invoke(cmd, args) {
    try {
      const bridge = window.__quorvaneBridge;
      if (!bridge || typeof bridge.invoke !== "function") {
        return Promise.reject(new Error("no bridge"));
      }
      return Promise.resolve(bridge.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function reload() {
    try {
      location.reload();
    } catch (e) {
      // Nothing better is left to try.
    }
  }

  function probeUrl() {
    let base = API_BASE;
    const config = window.__APP_CONFIG__;
    if (config) {
      const configured = config.VITE_API_BASE_URL;
      if (configured !== undefined && configured !== null && String(configured) !== "") {
        base = configured;
      }
    }
    return String(base).replace(/\/+$/, "") + "/health?ping=" + Date.now();
  }

  // Only the API matters to the panel, and any HTTP answer from it, error
  // statuses included, shows that the path to it is open.
  async function reachable() {
    if (!navigator.onLine) return false;
    const controller = new AbortController();
    const timer = setTimeout(function () {
      controller.abort();
    }, PROBE_TIMEOUT_MS);
    try {
      await fetch(probeUrl(), { cache: "no-store", mode: "no-cors", signal: controller.signal });
      return true;
    } catch (e) {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  async function fetchKit() {
    const answer = await invoke("desktop_offline_kit", {});
    if (!window.lottie) {
      try {
        new Function(String(answer.player))();
      } catch (e) {
        // The screen falls back to its static icon.
      }
    }
    new Function(String(answer.ui))();
    let animation = null;
    try {
      animation = JSON.parse(answer.animation);
    } catch (e) {
      animation = null;
    }
    kit = { animation: animation };
    return kit;
  }

  // One request per page: concurrent raises share the one in flight.
  function loadKit() {
    if (kit) return Promise.resolve(kit);
    if (!kitLoading) {
      kitLoading = fetchKit().finally(function () {
        kitLoading = null;
      });
    }
    return kitLoading;
  }

  // The watcher starts before the page is parsed; the screen needs a document
  // to hang from.
  function documentReady() {
    if (document.readyState !== "loading") return Promise.resolve();
    return new Promise(function (resolve) {
      document.addEventListener("DOMContentLoaded", resolve, { once: true });
    });
  }

  function stopTick() {
    if (tick !== null) clearInterval(tick);
    tick = null;
  }

  function stopHeartbeat() {
    if (heartbeat !== null) clearInterval(heartbeat);
    heartbeat = null;
  }

  function startHeartbeat() {
    stopHeartbeat();
    heartbeat = setInterval(function () {
      if (!screen) check();
    }, HEARTBEAT_MS);
  }

  function startCountdown() {
    stopTick();
    remaining = RETRY_SECONDS;
    if (screen) screen.setCountdown(remaining);
    tick = setInterval(function () {
      remaining -= 1;
      if (remaining <= 0) {
        stopTick();
        check();
      } else if (screen) {
        screen.setCountdown(remaining);
      }
    }, 1000);
  }

  async function show() {
    if (screen) {
      screen.setMode(modeNow());
      return;
    }
    stopHeartbeat();
    try {
      const loaded = await loadKit();
      await documentReady();
      if (screen) return;
      screen = window.__quorvaneOfflineUI.mount({ animationData: loaded.animation, onRetry: check });
      screen.setMode(modeNow());
      startCountdown();
    } catch (e) {
      reload();
    }
  }

  function recover() {
    stopTick();
    misses = 0;
    if (screen) {
      const up = screen;
      screen = null;
      try {
        up.destroy();
      } catch (e) {
        // The page reloads below only when the panel cannot refresh itself.
      }
    }
    startHeartbeat();
    if (typeof window.__quorvanePanelResetApis === "function") {
      try {
        window.__quorvanePanelResetApis();
        return;
      } catch (e) {
        // Falls back to a reload.
      }
    }
    reload();
  }

  async function check() {
    if (probing) return;
    probing = true;
    stopTick();
    if (screen) screen.setChecking(true);
    const ok = await reachable();
    probing = false;
    if (ok) {
      misses = 0;
      if (screen) recover();
      return;
    }
    if (!screen) {
      misses += 1;
      if (misses >= MISS_THRESHOLD || !navigator.onLine) show();
      return;
    }
    screen.setChecking(false);
    screen.setMode(modeNow());
    startCountdown();
  }

  window.addEventListener("focus", function () {
    if (!screen) check();
  });
  window.addEventListener("offline", function () {
    if (confirmTimer !== null) clearTimeout(confirmTimer);
    confirmTimer = setTimeout(function () {
      confirmTimer = null;
      if (!navigator.onLine) show();
    }, CONFIRM_MS);
  });
  window.addEventListener("online", function () {
    if (confirmTimer !== null) clearTimeout(confirmTimer);
    confirmTimer = null;
    if (screen) check();
  });

  if (!navigator.onLine) show();
  startHeartbeat();
})();
