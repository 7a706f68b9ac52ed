// Full refresh: the shell's replacement for a plain reload. It lets the panel
// drop its API caches, pulls the entry files and runtime configuration past
// the HTTP cache, empties Cache Storage and then reloads, so the user gets the
// newest panel while staying signed in. Runs before the page's own scripts in
// every page of the main window.
(function () {
  "use strict";
  try {
    if (window.top !== window.self) return;
  } catch (e) {
    return;
  }
  if (window.__quorvaneDesktopRefresh) return;

  const POS_KEY = "quorvane.desktop.refreshPos";
  const SIZE = 44;
  const EDGE_MARGIN = 8;
  const DEFAULT_OFFSET = 16;
  const DRAG_THRESHOLD = 5;
  const BUSY_SPIN_MS = 1500;
  const SPIN_KEYFRAMES = "@keyframes quorvane-spin{to{transform:rotate(360deg)}}";
  const BUTTON_CSS =
    SPIN_KEYFRAMES +
    "#quorvane-refresh-btn{position:fixed;z-index:2147483646;width:44px;height:44px;" +
    "border-radius:50%;border:1px solid #e0e4e6;background:#fff;color:#076eff;cursor:pointer;" +
    "display:flex;align-items:center;justify-content:center;padding:0;touch-action:none;" +
    "box-shadow:0 8px 24px rgba(11,37,69,.18);opacity:.82;transition:opacity .15s,box-shadow .15s}" +
    "#quorvane-refresh-btn:hover{opacity:1;box-shadow:0 12px 30px rgba(11,37,69,.26)}" +
    "#quorvane-refresh-btn.busy svg{animation:quorvane-spin .8s linear infinite}" +
    "@media print{#quorvane-refresh-btn{display:none}}";

  let busy = false;
  let spinStyled = false;

  function addStyle(css) {
    const style = document.createElement("style");
    style.textContent = css;
    (document.head || document.documentElement).appendChild(style);
  }

  function callResetHook() {
    if (typeof window.__quorvanePanelResetApis !== "function") return;
    try {
      window.__quorvanePanelResetApis();
    } catch (e) {
      // The reload fetches everything again anyway.
    }
  }

  function showOverlay() {
    if (!document.body || document.getElementById("quorvane-refresh-overlay")) return;
    // Pages without the button (the start screen) still need the ring to turn.
    if (!spinStyled) {
      addStyle(SPIN_KEYFRAMES);
      spinStyled = true;
    }
    const overlay = document.createElement("div");
    overlay.id = "quorvane-refresh-overlay";
    overlay.style.cssText =
      "position:fixed;inset:0;z-index:2147483647;display:flex;flex-direction:column;" +
      "align-items:center;justify-content:center;gap:14px;background:rgba(244,247,251,.86);" +
      "backdrop-filter:blur(4px);font:600 15px 'Segoe UI',system-ui,sans-serif;color:#0b2545";
    const ring = document.createElement("div");
    ring.style.cssText =
      "width:34px;height:34px;border-radius:50%;border:3px solid #dde7ff;" +
      "border-top-color:#076eff;animation:quorvane-spin .8s linear infinite";
    const label = document.createElement("div");
    label.textContent = "Refreshing Quorvane…";
    overlay.appendChild(ring);
    overlay.appendChild(label);
    document.body.appendChild(overlay);
  }

  function settle(promise) {
    return Promise.resolve(promise).then(
      function () {},
      function () {},
    );
  }

  function hardReload() {
    const jobs = ["/", "/index.html", "/runtime-config.js"].map(function (path) {
      try {
        return settle(
          fetch(new URL(path, location.href).href, { cache: "reload", credentials: "same-origin" }),
        );
      } catch (e) {
        return Promise.resolve();
      }
    });
    try {
      if (window.caches) {
        const store = window.caches;
        jobs.push(
          settle(
            store.keys().then(function (names) {
              return Promise.all(
                names.map(function (name) {
                  return store.delete(name);
                }),
              );
            }),
          ),
        );
      }
    } catch (e) {
      // Cache Storage refused (an opaque origin): nothing to clear.
    }
    Promise.all(jobs).then(function () {
      location.reload();
    });
  }

  function refresh() {
    if (busy) return;
    busy = true;
    // Offline, a reload would land on an error page; resetting the panel's
    // data is all that can usefully happen.
    if (!navigator.onLine) {
      busy = false;
      callResetHook();
      return;
    }
    showOverlay();
    callResetHook();
    hardReload();
  }

  window.__quorvaneDesktopRefresh = function () {
    refresh();
  };

  window.addEventListener(
    "keydown",
    function (event) {
      const key = String(event.key || "").toLowerCase();
      if (key === "f5" || (key === "r" && (event.ctrlKey || event.metaKey))) {
        event.preventDefault();
        event.stopImmediatePropagation();
        refresh();
      }
    },
    true,
  );

  // The start screen and the offline screen retry by themselves.
  if (location.protocol === "quorvane:" || location.hostname === "quorvane.localhost") return;

  function clamp(p) {
    const maxX = window.innerWidth - SIZE - EDGE_MARGIN;
    const maxY = window.innerHeight - SIZE - EDGE_MARGIN;
    return {
      x: Math.min(Math.max(EDGE_MARGIN, p.x), maxX),
      y: Math.min(Math.max(EDGE_MARGIN, p.y), maxY),
    };
  }

  function storedPosition() {
    try {
      const raw = window.localStorage.getItem(POS_KEY);
      if (raw === null) return null;
      const value = JSON.parse(raw);
      if (value && typeof value.x === "number" && typeof value.y === "number") {
        return { x: value.x, y: value.y };
      }
    } catch (e) {
      // Unreadable storage counts as nothing stored.
    }
    return null;
  }

  function refreshIcon() {
    const ns = "http://www.w3.org/2000/svg";
    const svg = document.createElementNS(ns, "svg");
    const attrs = {
      width: "20",
      height: "20",
      viewBox: "0 0 24 24",
      fill: "none",
      stroke: "currentColor",
      "stroke-width": "2.2",
      "stroke-linecap": "round",
      "stroke-linejoin": "round",
      "aria-hidden": "true",
    };
    for (const name of Object.keys(attrs)) svg.setAttribute(name, attrs[name]);
    for (const d of [
      "M3 12a9 9 0 0 1 9-9 9.75 9.75 0 0 1 6.74 2.74L21 8",
      "M21 3v5h-5",
      "M21 12a9 9 0 0 1-9 9 9.75 9.75 0 0 1-6.74-2.74L3 16",
      "M8 16H3v5",
    ]) {
      const path = document.createElementNS(ns, "path");
      path.setAttribute("d", d);
      svg.appendChild(path);
    }
    return svg;
  }

  function mountButton() {
    if (!document.body || document.getElementById("quorvane-refresh-btn")) return;
    addStyle(BUTTON_CSS);
    spinStyled = true;

    const button = document.createElement("button");
    button.id = "quorvane-refresh-btn";
    button.type = "button";
    button.title = "Refresh all (F5)";
    button.setAttribute("aria-label", "Refresh all");
    button.appendChild(refreshIcon());

    // Bottom-left by default, clear of the panel's chat toasts on the right.
    let pos = clamp(
      storedPosition() || { x: DEFAULT_OFFSET, y: window.innerHeight - SIZE - DEFAULT_OFFSET },
    );
    let drag = null;

    function place() {
      button.style.left = pos.x + "px";
      button.style.top = pos.y + "px";
    }
    place();

    button.addEventListener("pointerdown", function (event) {
      drag = { sx: event.clientX, sy: event.clientY, ox: pos.x, oy: pos.y, moved: false };
      try {
        button.setPointerCapture(event.pointerId);
      } catch (e) {
        // Without capture the drag just ends at the button's edge.
      }
    });
    button.addEventListener("pointermove", function (event) {
      if (!drag) return;
      const dx = event.clientX - drag.sx;
      const dy = event.clientY - drag.sy;
      if (!drag.moved && Math.abs(dx) + Math.abs(dy) < DRAG_THRESHOLD) return;
      drag.moved = true;
      pos = clamp({ x: drag.ox + dx, y: drag.oy + dy });
      place();
    });
    button.addEventListener("pointerup", function () {
      if (!drag) return;
      const moved = drag.moved;
      drag = null;
      if (moved) {
        try {
          window.localStorage.setItem(POS_KEY, JSON.stringify(pos));
        } catch (e) {
          // The new place then holds for this page only.
        }
        return;
      }
      button.classList.add("busy");
      refresh();
      setTimeout(function () {
        button.classList.remove("busy");
      }, BUSY_SPIN_MS);
    });
    // A cancelled press (the system took the pointer) is neither a click nor
    // a finished drag; without this the button would follow a hovering mouse.
    button.addEventListener("pointercancel", function () {
      drag = null;
    });
    window.addEventListener("resize", function () {
      pos = clamp(pos);
      place();
    });
    document.body.appendChild(button);
  }

  if (document.body) {
    mountButton();
  } else {
    document.addEventListener("DOMContentLoaded", mountButton, { once: true });
  }
})();
