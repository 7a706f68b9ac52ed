#!/usr/bin/env node
// Writes shell/offline.json, the looping "no internet" picture of the offline screen.
//
// The file is committed; run this only when the drawing changes:
//   node tools/gen-offline-animation.mjs [output path]
//
// Output is compact Lottie JSON. Property encoding follows the player's format version 5.7.4: a
// static value is {"a":0,"k":value}, an animated one {"a":1,"k":[keyframes]}. Numbers are written
// as JavaScript prints them, except the layer position, which is written as the decimals 200.0 and
// 210.0: the file keeps its size of 7993 bytes, which the offline kit and the tests rely on.

import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const EXPECTED_SIZE = 7993;
const FRAMES = 210;

// A number that must keep a decimal point even when integral.
class Decimal {
  constructor(value) {
    this.value = value;
  }
}

function serialize(value) {
  if (value instanceof Decimal) {
    return Number.isInteger(value.value) ? value.value.toFixed(1) : JSON.stringify(value.value);
  }
  if (Array.isArray(value)) return `[${value.map(serialize).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    const members = Object.entries(value).filter(([, v]) => v !== undefined);
    return `{${members.map(([k, v]) => `${JSON.stringify(k)}:${serialize(v)}`).join(',')}}`;
  }
  if (typeof value === 'number' && !Number.isFinite(value)) throw new Error('non-finite number');
  return JSON.stringify(value);
}

const RED = [0.937, 0.267, 0.267, 1]; // #ef4444
const DISC = [0.918, 0.945, 1, 1]; // #eaf1ff
const BLUE = [0.027, 0.431, 1, 1]; // #076eff

// Bezier (0.6, 0, 0.4, 1): a symmetric ease-in-out for every segment.
const EASE_IN = { x: 0.4, y: 1 };
const EASE_OUT = { x: 0.6, y: 0 };

const fixed = (k) => ({ a: 0, k });

// keyframes: [[frame, value], ...]; value is a number or a list. The last keyframe closes the
// timeline and carries no easing.
function animated(keyframes) {
  return {
    a: 1,
    k: keyframes.map(([t, value], index) => {
      const s = Array.isArray(value) ? value : [value];
      if (index === keyframes.length - 1) return { t, s };
      const n = s.length;
      return {
        i: { x: Array(n).fill(EASE_IN.x), y: Array(n).fill(EASE_IN.y) },
        o: { x: Array(n).fill(EASE_OUT.x), y: Array(n).fill(EASE_OUT.y) },
        t,
        s,
      };
    }),
  };
}

const group = (nm, items) => ({ ty: 'gr', nm, it: items });

const openPath = (vertices, inTangents, outTangents) => ({
  ty: 'sh',
  ks: fixed({ i: inTangents, o: outTangents, v: vertices, c: false }),
});

const ellipse = (centre, size) => ({ ty: 'el', p: fixed(centre), s: fixed(size), d: 1 });

const stroke = (colour, width) => ({
  ty: 'st',
  c: fixed(colour),
  o: fixed(100),
  w: fixed(width),
  lc: 2,
  lj: 2,
  ml: 4,
});

const fill = (colour) => ({ ty: 'fl', c: fixed(colour), o: fixed(100), r: 1 });

const transform = ({ opacity = fixed(100), scale = fixed([100, 100]) } = {}) => ({
  ty: 'tr',
  p: fixed([0, 0]),
  a: fixed([0, 0]),
  s: scale,
  r: fixed(0),
  o: opacity,
  sk: fixed(0),
  sa: fixed(0),
});

const layer = (ind, nm, shapes) => ({
  ddd: 0,
  ind,
  ty: 4,
  nm,
  sr: 1,
  ks: {
    o: fixed(100),
    r: fixed(0),
    p: fixed([new Decimal(200), new Decimal(210), 0]),
    a: fixed([0, 0, 0]),
    s: fixed([100, 100, 100]),
  },
  ao: 0,
  shapes,
  ip: 0,
  op: FRAMES,
  st: 0,
  bm: 0,
});

// The slash is drawn by its trim end, top-left to bottom-right, and fades with the symbol.
const ZERO = [0, 0];
function slashGroup(colour, width) {
  return group('slash', [
    openPath(
      [
        [-98, -92],
        [98, 104],
      ],
      [ZERO, ZERO],
      [ZERO, ZERO],
    ),
    {
      ty: 'tm',
      s: fixed(0),
      e: animated([
        [0, 0],
        [84, 0],
        [106, 100],
        [FRAMES, 100],
      ]),
      o: fixed(0),
      m: 1,
    },
    stroke(colour, width),
    transform({
      opacity: animated([
        [0, 100],
        [185, 100],
        [205, 0],
        [FRAMES, 0],
      ]),
    }),
  ]);
}

// Quarter circles over the dot at (0, 55), from -135 to -45 degrees. The values are kept as
// literals: recomputing them with a different order of floating-point operations moves the last
// digit and with it the bytes of the file.
const DOT_Y = 55;
const ARCS = {
  arc1: {
    radius: 48,
    v1: [-33.94112549695428, 21.058874503045715],
    v2: [33.941125496954285, 21.058874503045722],
    out1: [18.745166004060962, -18.74516600406096],
    in2: [-18.74516600406096, -18.745166004060962],
  },
  arc2: {
    radius: 94,
    v1: [-66.46803743153546, -11.468037431535478],
    v2: [66.46803743153548, -11.468037431535464],
    out1: [36.709283424619386, -36.70928342461938],
    in2: [-36.70928342461938, -36.709283424619386],
  },
  arc3: {
    radius: 140,
    v1: [-98.99494936611664, -43.99494936611666],
    v2: [98.99494936611666, -43.99494936611664],
    out1: [54.6734008451778, -54.673400845177795],
    in2: [-54.673400845177795, -54.6734008451778],
  },
};

// Guards against a mistyped digit: every literal must agree with the geometry it stands for.
function checkArc(name, { radius, v1, v2, out1, in2 }) {
  const d = radius / Math.SQRT2;
  const handle = ((4 * (Math.SQRT2 - 1)) / 3) * d;
  const expected = [
    [v1, [-d, DOT_Y - d]],
    [v2, [d, DOT_Y - d]],
    [out1, [handle, -handle]],
    [in2, [-handle, -handle]],
  ];
  for (const [got, want] of expected) {
    for (let i = 0; i < 2; i += 1) {
      if (Math.abs(got[i] - want[i]) > 1e-9) throw new Error(`${name}: ${got} is not ${want}`);
    }
  }
}

function arcGroup(name, fadeInFrom, fadeInTo) {
  const arc = ARCS[name];
  checkArc(name, arc);
  return group(name, [
    openPath([arc.v1, arc.v2], [ZERO, arc.in2], [arc.out1, ZERO]),
    stroke(BLUE, 15),
    transform({
      opacity: animated([
        [0, 0],
        [fadeInFrom, 0],
        [fadeInTo, 100],
        [80, 100],
        [100, 28],
        [185, 28],
        [205, 0],
        [FRAMES, 0],
      ]),
    }),
  ]);
}

export function buildAnimation() {
  return {
    v: '5.7.4',
    fr: 60,
    ip: 0,
    op: FRAMES,
    w: 400,
    h: 400,
    nm: 'quorvane-offline',
    ddd: 0,
    assets: [],
    layers: [
      layer(1, 'slash-red', [slashGroup(RED, 14)]),
      // The same stroke, wider and in the disc's colour, cuts a gap into the symbol around the red.
      layer(2, 'slash-gap', [slashGroup(DISC, 30)]),
      layer(3, 'wifi', [
        group('dot', [
          ellipse([0, DOT_Y], [26, 26]),
          fill(BLUE),
          transform({
            opacity: animated([
              [0, 0],
              [8, 100],
              [80, 100],
              [100, 35],
              [185, 35],
              [205, 0],
              [FRAMES, 0],
            ]),
          }),
        ]),
        arcGroup('arc1', 12, 26),
        arcGroup('arc2', 26, 40),
        arcGroup('arc3', 40, 54),
      ]),
      layer(4, 'ripple', [
        group('ripple', [
          ellipse([0, 0], [300, 300]),
          stroke(BLUE, 3),
          transform({
            opacity: animated([
              [0, 45],
              [120, 0],
              [FRAMES, 0],
            ]),
            scale: animated([
              [0, [80, 80]],
              [120, [128, 128]],
              [FRAMES, [128, 128]],
            ]),
          }),
        ]),
      ]),
      // Same scale at both ends of the loop, so the restart has no visible jump.
      layer(5, 'halo', [
        group('halo', [
          ellipse([0, 0], [300, 300]),
          fill(DISC),
          transform({
            scale: animated([
              [0, [92, 92]],
              [105, [102, 102]],
              [FRAMES, [92, 92]],
            ]),
          }),
        ]),
      ]),
    ],
  };
}

export function renderAnimation() {
  return serialize(buildAnimation());
}

function main() {
  const root = join(dirname(fileURLToPath(import.meta.url)), '..');
  const out = process.argv[2] ?? join(root, 'shell', 'offline.json');
  const text = renderAnimation();
  const size = Buffer.byteLength(text, 'utf8');
  if (size !== EXPECTED_SIZE) {
    console.error(`offline animation is ${size} bytes, expected ${EXPECTED_SIZE}; not written`);
    process.exit(1);
  }
  writeFileSync(out, text);
  console.log(`wrote ${out} (${size} bytes)`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main();
