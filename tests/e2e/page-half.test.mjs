// The page half inside the real shell: start screen, offline screen, watcher, full refresh and
// the offline kit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import {
  BUILD, Demo, Shell, makeHome, ensureWindowManager, stopWindowManager, until, windowIds,
  screenshot, sleep,
} from './harness.mjs';

const run = promisify(execFile);
let demo;

before(async () => {
  await ensureWindowManager();
  demo = await Demo.start([5173]);
});
after(async () => {
  await demo?.stop();
  stopWindowManager();
});

async function withShell(body) {
  const home = makeHome();
  const before = (await demo.agents()).reduce((m, a) => Math.max(m, a.id), 0);
  const shell = Shell.launch({ home, target: demo.url('') });
  try {
    return await body({ shell, before });
  } finally {
    await shell.quit();
    shell.kill();
    home.remove();
  }
}

const visibleWindow = () =>
  until('a visible main window', async () => (await windowIds('Quorvane', { onlyVisible: true }))[0], { timeout: 30000 });

const probes = async () => (await demo.requests()).filter((r) => r.path === '/runtime-config.js' && /ping=/.test(r.query ?? ''));

test('with the panel down the start screen shows the offline screen and enters the panel once it is back', async () => {
  await demo.fetch('/__test/requests/clear', { method: 'POST' });
  await demo.set('panel', 'down');
  try {
    await withShell(async ({ before }) => {
      await visibleWindow();
      // A failed probe, the countdown, and the next probe: the start screen retries by itself.
      await until('a retry', async () => (await probes()).length >= 2, { timeout: 30000 });
      await sleep(1500);  // let the screen's entrance animation settle for the picture
      await screenshot('e2e-start-offline.png');
      assert.deepEqual((await demo.agents()).filter((a) => a.id > before), []);
      await demo.set('panel', 'up');
      const agent = await demo.waitForAgent({ after: before, timeout: 30000 });
      assert.equal(agent.href, demo.url('/'));
    });
  } finally {
    await demo.set('panel', 'up');
  }
});

test('the watcher covers the live panel while its API is down and lifts the screen when it returns', async () => {
  await withShell(async ({ before }) => {
    await visibleWindow();
    const agent = await demo.waitForAgent({ after: before });
    const page = (code) => demo.evaluate(code, { agent: agent.id });
    await page("document.getElementById('draft').value = 'draft survives'; return true;");
    await demo.set('api', 'down');
    try {
      // Two missed probes in a row raise the screen; a regained focus probes at once.
      for (let i = 0; i < 2; i++) {
        await page("window.dispatchEvent(new Event('focus')); return true;");
        await sleep(500);
      }
      const title = await until('offline screen', () => page(
        "const t = document.querySelector('#qvo-root .qvo-title'); return t && t.textContent;"));
      assert.equal(title, "Can't reach Quorvane");
      await sleep(2500);  // software rendering under Xvfb lags behind the page a little
      await screenshot('e2e-watcher-offline.png');
    } finally {
      await demo.set('api', 'up');
    }
    // The countdown runs out, the check succeeds, the screen goes and the panel re-fetches.
    await until('screen lifted', async () => !(await page("return !!document.getElementById('qvo-root');")), { timeout: 20000 });
    assert.equal(await page('return window.__demoResetCount;'), 1);
    assert.equal(await page("return document.getElementById('draft').value;"), 'draft survives');
    assert.equal((await demo.agents()).filter((a) => a.id > agent.id).length, 0, 'no reload');
  });
});

test('F5 in the shell runs the full refresh: re-fetches past the cache, then reloads', async () => {
  await withShell(async ({ before }) => {
    const id = await visibleWindow();
    const agent = await demo.waitForAgent({ after: before });
    await demo.fetch('/__test/requests/clear', { method: 'POST' });
    await run('xdotool', ['windowactivate', '--sync', id]);
    await run('xdotool', ['key', 'F5']);
    const reloaded = await demo.waitForAgent({ after: agent.id });
    assert.equal(reloaded.href, demo.url('/'));
    const seen = (await demo.requests()).map((r) => ({ path: r.path, cache: r.headers?.['cache-control'] ?? '' }));
    for (const path of ['/', '/index.html', '/runtime-config.js']) {
      assert.ok(seen.some((r) => r.path === path && /no-cache|max-age=0/.test(r.cache)), `${path} re-fetched past the cache: ${JSON.stringify(seen)}`);
    }
  });
});

test('the offline kit is byte-identical to the served files', async () => {
  await withShell(async ({ before }) => {
    const agent = await demo.waitForAgent({ after: before });
    const kit = await demo.evaluate("return await window.__quorvaneBridge.invoke('desktop_offline_kit', {ignored: true});", { agent: agent.id, timeout: 30000 });
    assert.deepEqual(Object.keys(kit), ['player', 'ui', 'animation']);
    const file = (name) => readFileSync(join(BUILD, 'shell', name), 'utf8');
    assert.equal(kit.player, file('lottie_light.min.js'));
    assert.equal(kit.ui, file('offline-ui.js'));
    assert.equal(kit.animation, file('offline.json'));
    assert.equal(Buffer.byteLength(kit.animation), 7993);
    assert.ok(kit.ui.includes('\u2014') && kit.ui.includes('\u2026'), 'non-ASCII arrives unchanged');
  });
});
