// The "no internet" screen shared by the start page and the connection watcher.
// It only draws: callers own the network work, the timers and the mode.
// Its text may be evaluated more than once in a page (the watcher receives it
// over the bridge), so a second run leaves the first installation in place.
(function () {
  "use strict";
  if (window.__quorvaneOfflineUI) return;

  const SVG_NS = "http://www.w3.org/2000/svg";

  const COPY = {
    offline: {
      title: "You're offline",
      text:
        "Quorvane can't reach the internet right now. Check your connection — " +
        "we'll reconnect automatically the moment you're back online.",
      status: "Waiting for a connection",
    },
    unreachable: {
      title: "Can't reach Quorvane",
      text:
        "Your network is connected, but Quorvane isn't responding. The internet may be down, " +
        "or a firewall or VPN may be blocking it. We'll keep trying.",
      status: "Trying to reconnect",
    },
  };

  const CSS =
    "#qvo-root{position:fixed;inset:0;z-index:2147483647;display:flex;align-items:center;" +
    "justify-content:center;padding:24px;box-sizing:border-box;" +
    "font-family:'Segoe UI',system-ui,-apple-system,sans-serif;color:#0b2545;" +
    "background:radial-gradient(1200px 600px at 50% -10%,#e3edff 0%,rgba(227,237,255,0) 60%)," +
    "linear-gradient(180deg,#f7f9fd 0%,#eef3fb 100%);animation:qvo-fade .35s ease-out;" +
    "-webkit-user-select:none;user-select:none}" +
    "#qvo-root *{box-sizing:border-box}" +
    ".qvo-card{width:100%;max-width:520px;background:#fff;border:1px solid #e6ebf2;" +
    "border-radius:28px;padding:28px 40px 34px;text-align:center;" +
    "box-shadow:0 30px 80px rgba(11,37,69,.12),0 2px 6px rgba(11,37,69,.04);" +
    "animation:qvo-rise .45s cubic-bezier(.2,.8,.2,1)}" +
    ".qvo-brand{display:inline-flex;align-items:center;gap:8px;font-size:13px;font-weight:600;" +
    "letter-spacing:.4px;color:#5b6b7f;text-transform:uppercase}" +
    ".qvo-brand i{width:8px;height:8px;border-radius:50%;background:#076eff;display:inline-block}" +
    ".qvo-anim{width:230px;height:230px;margin:6px auto 4px}" +
    ".qvo-anim svg{display:block}" +
    ".qvo-title{font-size:28px;line-height:1.2;font-weight:700;margin:0 0 10px;" +
    "letter-spacing:-.3px}" +
    ".qvo-text{font-size:15px;line-height:1.6;color:#5b6b7f;margin:0 auto 20px;max-width:400px}" +
    ".qvo-status{display:inline-flex;align-items:center;gap:10px;padding:8px 14px;" +
    "border-radius:999px;background:#fff8eb;border:1px solid #fde7c2;color:#92560a;" +
    "font-size:13px;font-weight:600;margin-bottom:22px}" +
    ".qvo-dot{width:9px;height:9px;border-radius:50%;background:#f59e0b;" +
    "animation:qvo-pulse 1.6s infinite}" +
    ".qvo-btn{display:inline-flex;align-items:center;justify-content:center;gap:10px;" +
    "min-width:180px;height:46px;padding:0 26px;border:0;border-radius:14px;background:#076eff;" +
    "color:#fff;font:inherit;font-size:15px;font-weight:600;cursor:pointer;" +
    "box-shadow:0 10px 24px rgba(7,110,255,.28);" +
    "transition:transform .12s,box-shadow .12s,filter .12s}" +
    ".qvo-btn:hover{filter:brightness(1.07);box-shadow:0 14px 30px rgba(7,110,255,.34)}" +
    ".qvo-btn:active{transform:scale(.98)}" +
    ".qvo-btn:disabled{cursor:progress;filter:saturate(.7)}" +
    ".qvo-spinner{width:16px;height:16px;border-radius:50%;border:2px solid rgba(255,255,255,.4);" +
    "border-top-color:#fff;animation:qvo-spin .8s linear infinite}" +
    ".qvo-tips{display:flex;flex-wrap:wrap;justify-content:center;gap:8px;margin-top:26px;" +
    "padding-top:22px;border-top:1px solid #eef1f6}" +
    ".qvo-tip{display:inline-flex;align-items:center;gap:7px;padding:7px 12px;" +
    "border-radius:10px;background:#f4f7fb;color:#3b4a5e;font-size:12.5px;font-weight:500}" +
    ".qvo-tip svg{color:#076eff;flex-shrink:0}" +
    "@media (max-width:560px){.qvo-card{padding:24px 22px 28px}.qvo-title{font-size:24px}" +
    ".qvo-anim{width:190px;height:190px}}" +
    "@keyframes qvo-fade{from{opacity:0}to{opacity:1}}" +
    "@keyframes qvo-rise{from{opacity:0;transform:translateY(14px)}to{opacity:1;transform:none}}" +
    "@keyframes qvo-pulse{0%{box-shadow:0 0 0 0 rgba(245,158,11,.55)}" +
    "70%{box-shadow:0 0 0 9px rgba(245,158,11,0)}100%{box-shadow:0 0 0 0 rgba(245,158,11,0)}}" +
    "@keyframes qvo-spin{to{transform:rotate(360deg)}}";

  // Icons are built as DOM nodes rather than markup strings so that pages
  // which forbid string-to-HTML sinks still get them.
  function svgIcon(size, stroke, width, parts, extraStyle) {
    const svg = document.createElementNS(SVG_NS, "svg");
    svg.setAttribute("width", String(size));
    svg.setAttribute("height", String(size));
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("fill", "none");
    svg.setAttribute("stroke", stroke);
    svg.setAttribute("stroke-width", String(width));
    svg.setAttribute("stroke-linecap", "round");
    svg.setAttribute("stroke-linejoin", "round");
    svg.setAttribute("aria-hidden", "true");
    if (extraStyle) svg.setAttribute("style", extraStyle);
    for (const part of parts) {
      const node = document.createElementNS(SVG_NS, part[0]);
      const attrs = part[1];
      for (const name of Object.keys(attrs)) node.setAttribute(name, String(attrs[name]));
      svg.appendChild(node);
    }
    return svg;
  }

  function paths(list) {
    return list.map((d) => ["path", { d: d }]);
  }

  function wifiIcon() {
    return svgIcon(
      15,
      "currentColor",
      2.2,
      paths([
        "M5 12.55a11 11 0 0 1 14.08 0",
        "M1.42 9a16 16 0 0 1 21.16 0",
        "M8.53 16.11a6 6 0 0 1 6.95 0",
      ]).concat([["circle", { cx: 12, cy: 20, r: 1 }]]),
    );
  }

  function routerIcon() {
    return svgIcon(
      15,
      "currentColor",
      2.2,
      [["rect", { x: 2, y: 14, width: 20, height: 8, rx: 2 }]].concat(
        paths([
          "M6.01 18H6",
          "M10.01 18H10",
          "M15 10v4",
          "M17.84 7.17a4 4 0 0 0-5.66 0",
          "M20.66 4.34a8 8 0 0 0-11.31 0",
        ]),
      ),
    );
  }

  function shieldIcon() {
    return svgIcon(15, "currentColor", 2.2, paths(["M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z"]));
  }

  function retryIcon() {
    return svgIcon(
      17,
      "currentColor",
      2.4,
      paths([
        "M3 12a9 9 0 0 1 9-9 9.75 9.75 0 0 1 6.74 2.74L21 8",
        "M21 3v5h-5",
        "M21 12a9 9 0 0 1-9 9 9.75 9.75 0 0 1-6.74-2.74L3 16",
        "M8 16H3v5",
      ]),
    );
  }

  function wifiOffIcon() {
    const svg = svgIcon(
      120,
      "#076eff",
      1.8,
      paths([
        "M12 20h.01",
        "M8.5 16.43a5 5 0 0 1 7 0",
        "M5 12.86a10 10 0 0 1 5.17-2.69",
        "M19 12.86a10 10 0 0 0-2-1.43",
        "M2 8.82a15 15 0 0 1 4.18-2.65",
        "M22 8.82a15 15 0 0 0-11.29-3.76",
      ]),
      "margin:55px auto;display:block",
    );
    const slash = document.createElementNS(SVG_NS, "path");
    slash.setAttribute("d", "m2 2 20 20");
    slash.setAttribute("stroke", "#ef4444");
    svg.appendChild(slash);
    return svg;
  }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text) node.textContent = text;
    return node;
  }

  function tip(icon, text) {
    const span = el("span", "qvo-tip");
    span.appendChild(icon);
    span.appendChild(document.createTextNode(text));
    return span;
  }

  function mount(options) {
    const opts = options || {};
    const onRetry = opts.onRetry;

    const old = document.getElementById("qvo-root");
    if (old) old.remove();

    const style = document.createElement("style");
    style.id = "qvo-style";
    style.textContent = CSS;
    (document.head || document.documentElement).appendChild(style);

    const root = el("div");
    root.id = "qvo-root";
    root.setAttribute("role", "alertdialog");
    root.setAttribute("aria-live", "assertive");
    const card = el("div", "qvo-card");
    const brand = el("div", "qvo-brand");
    brand.appendChild(el("i"));
    brand.appendChild(document.createTextNode("Quorvane"));
    const anim = el("div", "qvo-anim");
    const title = el("h1", "qvo-title");
    const text = el("p", "qvo-text");
    const status = el("div", "qvo-status");
    const statusText = el("span", "qvo-status-text");
    status.appendChild(el("span", "qvo-dot"));
    status.appendChild(statusText);
    const buttonRow = el("div");
    const button = el("button", "qvo-btn");
    button.type = "button";
    buttonRow.appendChild(button);
    const tips = el("div", "qvo-tips");
    tips.appendChild(tip(wifiIcon(), "Check Wi-Fi or cable"));
    tips.appendChild(tip(routerIcon(), "Restart your router"));
    tips.appendChild(tip(shieldIcon(), "Turn off VPN / proxy"));
    for (const child of [brand, anim, title, text, status, buttonRow, tips]) card.appendChild(child);
    root.appendChild(card);
    (document.body || document.documentElement).appendChild(root);

    let player = null;
    const lottie = window.lottie;
    if (lottie && opts.animationData) {
      try {
        player = lottie.loadAnimation({
          container: anim,
          renderer: "svg",
          loop: true,
          autoplay: true,
          animationData: opts.animationData,
        });
      } catch (e) {
        player = null;
      }
    }
    if (!player) {
      // A player that threw may have left half a picture behind.
      anim.textContent = "";
      anim.appendChild(wifiOffIcon());
    }

    const state = { mode: "offline", checking: false, countdown: null };

    function render() {
      const copy = Object.prototype.hasOwnProperty.call(COPY, state.mode)
        ? COPY[state.mode]
        : COPY.offline;
      title.textContent = copy.title;
      text.textContent = copy.text;
      const counting = state.countdown !== null && state.countdown !== undefined && !state.checking;
      statusText.textContent =
        copy.status + (counting ? " · retrying in " + state.countdown + "s" : "…");
      button.disabled = state.checking;
      button.textContent = "";
      if (state.checking) {
        button.appendChild(el("span", "qvo-spinner"));
        button.appendChild(document.createTextNode("Checking…"));
      } else {
        button.appendChild(retryIcon());
        button.appendChild(document.createTextNode("Try again"));
      }
    }

    button.addEventListener("click", function () {
      if (state.checking || typeof onRetry !== "function") return;
      try {
        onRetry();
      } catch (e) {
        // The caller's retry failing is the caller's business; the screen stays.
      }
    });

    render();

    return {
      setMode: function (mode) {
        state.mode = mode;
        render();
      },
      setChecking: function (flag) {
        state.checking = !!flag;
        render();
      },
      setCountdown: function (seconds) {
        state.countdown = seconds;
        render();
      },
      destroy: function () {
        if (player) {
          // A broken player must not keep the screen up.
          try {
            player.stop();
          } catch (e) {}
          try {
            player.destroy();
          } catch (e) {}
          player = null;
        }
        root.remove();
        style.remove();
      },
    };
  }

  window.__quorvaneOfflineUI = { mount: mount };
})();
