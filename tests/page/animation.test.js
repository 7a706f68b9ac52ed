"use strict";

// The offline animation as the offline screen plays it: the real player
// (SVG renderer), the real animation file, inspected frame by frame.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./helpers");

const BLUE = "rgb(6,109,255)";
const RED = "rgb(238,68,68)";
const GAP = "rgb(234,240,255)";

let browser;
let server;
let page;

before(async () => {
  browser = await h.launch();
  server = await h.startServer({ "/": "<!DOCTYPE html><html><head></head><body></body></html>" });
  page = await browser.newPage({ viewport: { width: 1366, height: 860 } });
  await page.goto(server.origin + "/");
  await page.addScriptTag({ path: h.LOTTIE });
  await page.addScriptTag({ content: h.shellText("offline-ui.js") });
  await page.evaluate((text) => {
    const load = window.lottie.loadAnimation.bind(window.lottie);
    window.lottie.loadAnimation = (params) => (window.__anim = load(params));
    window.__quorvaneOfflineUI.mount({ animationData: JSON.parse(text) });
    window.__anim.pause();
  }, h.animationText());
});

after(async () => {
  await browser.close();
  await server.close();
});

// Every path the player drew at `frame`, with the opacity it ends up with
// (its groups' opacities multiplied; 0 when a layer is switched off or the
// path has nothing to draw) and its group's transform.
function frameState(frame) {
  return page.evaluate((f) => {
    window.__anim.goToAndStop(f, true);
    const svg = document.querySelector(".qvo-anim svg");
    return [...svg.querySelectorAll("path")].map((p) => {
      let opacity = 1;
      for (let n = p.parentElement; n && n !== svg; n = n.parentElement) {
        if (n.style.display === "none") opacity = 0;
        if (n.hasAttribute("opacity")) opacity *= Number(n.getAttribute("opacity"));
      }
      const d = p.getAttribute("d") || "";
      // A bare move-to ("M0 0") is what a path trimmed to nothing becomes.
      if (!/[LCQAHVSTZlcqahvstz]/.test(d)) opacity = 0;
      const end = d.trim().split(/[\s,]+/).slice(-2).map(Number);
      return {
        paint: p.getAttribute("stroke") || p.getAttribute("fill"),
        width: p.getAttribute("stroke-width"),
        opacity: Math.round(opacity * 1000) / 1000,
        transform: p.parentElement.getAttribute("transform"),
        end,
      };
    });
  }, frame);
}

function visible(state) {
  return state
    .filter((s) => s.opacity > 0)
    .map((s) => ({ paint: s.paint, width: s.width, opacity: s.opacity, transform: s.transform }));
}

test("the composition is scaled into the animation box, keeping its proportions", async () => {
  const size = () =>
    page.evaluate(() => {
      const svg = document.querySelector(".qvo-anim svg");
      const r = svg.getBoundingClientRect();
      const px = (v) => Math.round(v * 100) / 100;
      return [svg.getAttribute("viewBox"), svg.getAttribute("preserveAspectRatio"), px(r.width), px(r.height)];
    });
  assert.deepEqual(await size(), ["0 0 400 400", "xMidYMid meet", 230, 230]);
  await page.setViewportSize({ width: 520, height: 860 });
  assert.deepEqual(await size(), ["0 0 400 400", "xMidYMid meet", 190, 190]);
  await page.setViewportSize({ width: 1366, height: 860 });
});

test("frame 100: the symbol has dimmed while the slash is still being drawn; frame 106: the slash is complete", async () => {
  const at100 = await frameState(100);
  const dot = at100.filter((s) => s.paint === BLUE && s.width === null);
  const arcs = at100.filter((s) => s.paint === BLUE && s.width === "15");
  assert.deepEqual(dot.map((s) => s.opacity), [0.35]);
  assert.deepEqual(arcs.map((s) => s.opacity), [0.28, 0.28, 0.28]);
  const slashes = (state) => state.filter((s) => s.paint === RED || (s.paint === GAP && s.width === "30"));
  assert.deepEqual(slashes(at100).map((s) => [s.paint, s.width]), [
    [GAP, "30"],
    [RED, "14"],
  ]);
  for (const s of slashes(at100)) {
    assert.ok(s.opacity > 0 && s.end[0] < 98 && s.end[1] < 104, `still drawing at 100: ${s.end}`);
  }

  const at106 = await frameState(106);
  for (const s of slashes(at106)) {
    assert.equal(s.opacity, 1);
    assert.deepEqual(s.end, [98, 104], "drawn all the way to the bottom-right end");
  }
});

test("frame 0: the disc shows, the symbol and the slash are hidden", async () => {
  const at0 = visible(await frameState(0));
  const disc = at0.filter((s) => s.paint === GAP && s.width === null);
  assert.equal(disc.length, 1);
  assert.ok(!at0.some((s) => s.paint === RED || (s.paint === GAP && s.width === "30")), "no slash at 0");
  assert.ok(!at0.some((s) => s.paint === BLUE && (s.width === null || s.width === "15")), "no symbol at 0");
});

// The player never shows frame 210 itself (every layer ends there and the
// loop wraps to 0), so the seam is the last picture of the loop against the
// first. Everything matches there but the ripple ring, which is emitted anew at
// every loop: it has faded out by the end and starts again at 45 % on frame 0.
test("the loop has no seam: its last picture renders like frame 0, the ripple restarting", async () => {
  const isRipple = (s) => s.paint === BLUE && s.width === "3";
  const first = await frameState(0);
  const last = await frameState(209.999);
  assert.deepEqual(visible(last.filter((s) => !isRipple(s))), visible(first.filter((s) => !isRipple(s))));
  assert.deepEqual(last.filter(isRipple).map((s) => s.opacity), [0]);
  assert.deepEqual(first.filter(isRipple).map((s) => s.opacity), [0.45]);
});
