#!/usr/bin/env node
// Draws the product logo and writes it at every size the product ships:
//   shell/logo.png            256 x 256, shown by the start screen
//   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 x 256)
//   icons/icon.ico            PNG-encoded 16, 32, 48 and 256 pixel entries
//
// The outputs are committed; run this only when the drawing changes:
//   node tools/gen-icons.mjs [repository root]
//
// One drawing on a 256-unit canvas, scaled to each size and anti-aliased by supersampling, so every
// size is drawn for its own pixel grid rather than shrunk from a larger picture.

import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const CANVAS = 256;
const BACKGROUND = [0x7c, 0x97, 0xc2]; // grey-blue
const BRAND = [0x07, 0x6e, 0xff]; // brand blue

// Envelope: 136 x 124, centred; its top edge is cut by a V from both top corners to the centre.
const ENVELOPE = (() => {
  const width = 136;
  const height = 124;
  const left = (CANVAS - width) / 2;
  const top = (CANVAS - height) / 2;
  return { left, top, right: left + width, bottom: top + height, apexY: top + height / 2 };
})();

// Inside test in canvas units.
function inEnvelope(x, y) {
  const { left, top, right, bottom, apexY } = ENVELOPE;
  if (x < left || x >= right || y < top || y >= bottom) return false;
  const centreX = (left + right) / 2;
  const halfWidth = (right - left) / 2;
  // The V's edge: at the corners it is the top edge, at the centre line it reaches the apex.
  const notchY = top + (apexY - top) * (1 - Math.abs(x - centreX) / halfWidth);
  return y >= notchY;
}

const SUBSAMPLES = 16; // per axis: 256 coverage levels, as many as a byte can hold

// Returns RGBA rows, opaque.
export function render(size) {
  const scale = CANVAS / size;
  const rgba = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py += 1) {
    for (let px = 0; px < size; px += 1) {
      let hits = 0;
      for (let sy = 0; sy < SUBSAMPLES; sy += 1) {
        const y = (py + (sy + 0.5) / SUBSAMPLES) * scale;
        for (let sx = 0; sx < SUBSAMPLES; sx += 1) {
          if (inEnvelope((px + (sx + 0.5) / SUBSAMPLES) * scale, y)) hits += 1;
        }
      }
      const coverage = hits / (SUBSAMPLES * SUBSAMPLES);
      const at = (py * size + px) * 4;
      for (let c = 0; c < 3; c += 1) {
        rgba[at + c] = Math.round(BACKGROUND[c] + (BRAND[c] - BACKGROUND[c]) * coverage);
      }
      rgba[at + 3] = 255;
    }
  }
  return rgba;
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const typeAndData = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typeAndData));
  return Buffer.concat([length, typeAndData, crc]);
}

// 8-bit RGBA (colour type 6): the form icon containers expect for PNG entries.
export function encodePng(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  header[10] = 0; // deflate
  header[11] = 0; // adaptive filtering
  header[12] = 0; // not interlaced
  const stride = size * 4;
  const raw = Buffer.alloc((stride + 1) * size);
  for (let y = 0; y < size; y += 1) {
    raw[y * (stride + 1)] = 0; // filter: none; flat colour compresses well without one
    rgba.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Icon container with PNG images inside; 256 is written as 0 in the one-byte size fields.
export function encodeIco(entries) {
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // icon, not cursor
  header.writeUInt16LE(entries.length, 4);
  const directory = Buffer.alloc(16 * entries.length);
  let offset = header.length + directory.length;
  entries.forEach(({ size, png }, i) => {
    const at = i * 16;
    directory[at] = size >= 256 ? 0 : size;
    directory[at + 1] = size >= 256 ? 0 : size;
    directory[at + 2] = 0; // no palette
    directory[at + 3] = 0;
    directory.writeUInt16LE(1, at + 4); // planes
    directory.writeUInt16LE(32, at + 6); // bits per pixel
    directory.writeUInt32LE(png.length, at + 8);
    directory.writeUInt32LE(offset, at + 12);
    offset += png.length;
  });
  return Buffer.concat([header, directory, ...entries.map((e) => e.png)]);
}

function main() {
  const root = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..');
  const pngs = new Map();
  const png = (size) => {
    if (!pngs.has(size)) pngs.set(size, encodePng(size, render(size)));
    return pngs.get(size);
  };
  const outputs = [
    ['shell/logo.png', png(256)],
    ['icons/32x32.png', png(32)],
    ['icons/128x128.png', png(128)],
    ['icons/128x128@2x.png', png(256)],
    ['icons/icon.ico', encodeIco([16, 32, 48, 256].map((size) => ({ size, png: png(size) })))],
  ];
  for (const [path, bytes] of outputs) {
    const target = join(root, path);
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(target, bytes);
    console.log(`wrote ${path} (${bytes.length} bytes)`);
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main();
