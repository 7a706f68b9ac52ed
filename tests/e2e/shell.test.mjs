// The real shell in a real X server against the demo panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { execFile, spawn } from 'node:child_process';
import net from 'node:net';
import { promisify } from 'node:util';
import {
  Demo, Shell, makeHome, ensureWindowManager, stopWindowManager, until, sleep, windowIds,
  windowInfo, screenSize, closeWindow, screenshot, netState,
} from './harness.mjs';

const run = promisify(execFile);

// The permission rules name the development server on 5173; 5174 is "another port".
const ALLOWED = 5173;
const REFUSED = 5174;
let demo;

before(async () => {
  await ensureWindowManager();
  demo = await Demo.start([ALLOWED, REFUSED]);
});
after(async () => {
  await demo?.stop();
  stopWindowManager();
});

async function visibleWindow(timeout = 30000) {
  const [id] = await until('a visible main window', () => windowIds('Quorvane', { onlyVisible: true }).then((ids) => ids.length && ids), { timeout });
  return id;
}

async function launch(home, opts = {}) {
  const before = (await demo.agents(opts.port)).reduce((m, a) => Math.max(m, a.id), 0);
  const shell = Shell.launch({ home, target: demo.url('', opts.port ?? ALLOWED), ...opts });
  return { shell, before };
}

async function withShell(opts, body) {
  const home = opts.home ?? makeHome();
  const { shell, before } = await launch(home, opts);
  try {
    return await body({ shell, home, before });
  } finally {
    await shell.quit();
    shell.kill();
    if (!opts.home) home.remove();
  }
}

test('first run: the start screen hands over to the panel in a 1366x860 window, centred', async () => {
  await demo.fetch('/__test/requests/clear', { method: 'POST' });
  await withShell({}, async ({ shell, before }) => {
    const id = await visibleWindow();
    const agent = await demo.waitForAgent({ after: before });
    const info = await windowInfo(id);
    assert.equal(info.width, 1366);
    assert.equal(info.height, 860);
    const screen = await screenSize();
    assert.ok(Math.abs(info.x - (screen.width - 1366) / 2) <= 40, `x ${info.x}`);
    // The start screen probed the panel (no-cors, no cache) before it replaced itself.
    const requests = await demo.requests();
    const probe = requests.find((r) => r.path === '/runtime-config.js' && /ping=\d+/.test(r.query ?? ''));
    assert.ok(probe, 'the start screen probed the panel');
    // The panel was entered by replacing the start screen: nothing to go back to.
    const page = await demo.evaluate('return { href: location.href, history: history.length };', { agent: agent.id });
    assert.equal(page.href, demo.url('/'));
    assert.equal(page.history, 1);
    assert.match(await run('xprop', ['-id', id, '_NET_WM_ICON']).then((r) => r.stdout), /Icon \(128 x 128\)/, 'the window carries the application icon');
    await screenshot('e2e-panel.png');
    assert.equal(shell.stderr, '');
  });
});

test('commands answer the panel on the allowed origin and refuse it elsewhere', async () => {
  await withShell({}, async ({ before }) => {
    const agent = await demo.waitForAgent({ after: before });
    const info = await demo.evaluate("return await window.__quorvaneBridge.invoke('desktop_info', {});", { agent: agent.id });
    assert.deepEqual(Object.keys(info), ['version', 'platform', 'target', 'autostart']);
    assert.equal(info.version, '1.0.1');
    assert.equal(info.platform, 'windows');
    assert.equal(info.target, demo.url(''));
    assert.equal(typeof info.autostart, 'boolean');
    const target = await demo.evaluate("return await window.__quorvaneBridge.invoke('desktop_target', {extra: 1});", { agent: agent.id });
    assert.equal(target, demo.url(''));
    const refusals = await demo.evaluate(`
      const out = {};
      for (const [cmd, args] of [['desktop_bridge_ready', {}], ['plugin:event|emit', {event: 'x'}],
                                 ['Desktop_Info', {}], ['desktop_set_unread', {count: 2.5}]]) {
        try { await window.__quorvaneBridge.invoke(cmd, args); out[cmd] = 'allowed'; }
        catch (e) { out[cmd] = e; }
      }
      return out;`, { agent: agent.id });
    assert.deepEqual(refusals, {
      desktop_bridge_ready: 'Command desktop_bridge_ready not allowed by ACL',
      'plugin:event|emit': 'Command plugin:event|emit not allowed by ACL',
      Desktop_Info: 'Command Desktop_Info not allowed by ACL',
      desktop_set_unread: refusals.desktop_set_unread,
    });
    assert.match(refusals.desktop_set_unread, /^invalid args `count` for command `desktop_set_unread`: /);

    // A cross-origin frame inside the allowed panel has no way to the shell.
    await demo.evaluate(`setTimeout(() => { location.href = '/frame-host.html?child=${REFUSED}'; }, 100); return true;`, { agent: agent.id });
    const report = await until('frame report', async () => {
      const res = await demo.fetch('/__test/frame-report', undefined, REFUSED);
      return res.status === 200 ? res.json() : null;
    });
    assert.equal(report.isTop, false, JSON.stringify(report));
    assert.equal(report.bridge, false, JSON.stringify(report));
    assert.equal(report.webkitMessageHandlers, false, JSON.stringify(report));
  });
  // The same panel on another port gets nothing.
  await withShell({ port: REFUSED }, async ({ before }) => {
    const agent = await demo.waitForAgent({ after: before, port: REFUSED });
    const outcome = await demo.evaluate(`
      try { await window.__quorvaneBridge.invoke('desktop_info', {}); return 'allowed'; }
      catch (e) { return e; }`, { agent: agent.id, port: REFUSED });
    assert.equal(outcome, 'Command desktop_info not allowed by ACL');
  });
});

test('--minimized: exact and anywhere keeps the window hidden; look-alikes do not', async () => {
  const cases = [
    { args: ['--minimized'], hidden: true },
    { args: ['one', '--minimized', 'two'], hidden: true },
    { args: ['--Minimized'], hidden: false },
    { args: ['-minimized'], hidden: false },
    { args: ['--minimized=1'], hidden: false },
  ];
  for (const c of cases) {
    await withShell({ args: c.args }, async ({ before }) => {
      // The page loads either way: the start screen reaches the panel inside the hidden window.
      const agent = await demo.waitForAgent({ after: before });
      if (c.hidden) {
        await sleep(500);
        assert.deepEqual(await windowIds('Quorvane', { onlyVisible: true }), [], c.args.join(' '));
        // The hidden page keeps its timers at full rate (a throttled page gets about one a second).
        const elapsed = await demo.evaluate(`
          const t0 = performance.now();
          let n = 0;
          await new Promise((r) => { const id = setInterval(() => { if (++n === 20) { clearInterval(id); r(); } }, 10); });
          return { elapsed: performance.now() - t0, hidden: document.visibilityState };`, { agent: agent.id });
        assert.equal(elapsed.hidden, 'hidden');
        assert.ok(elapsed.elapsed < 5000, `20 ticks of 10 ms took ${elapsed.elapsed} ms`);
      } else {
        await visibleWindow();
      }
    });
  }
});

test('a second copy hands over, exits 0 and brings the hidden window forward', async () => {
  await withShell({ args: ['--minimized'] }, async ({ home, before }) => {
    await demo.waitForAgent({ after: before });
    assert.deepEqual(await windowIds('Quorvane', { onlyVisible: true }), []);
    const started = Date.now();
    const second = Shell.launch({ home, target: demo.url(''), args: ['--minimized'] });
    const { code } = await second.exited;
    assert.equal(code, 0);
    assert.ok(Date.now() - started < 12000);
    await visibleWindow();
    assert.equal((await demo.agents()).filter((a) => a.id > before).length, 1, 'no second page');
  });
});

test('the hand-over endpoint shrugs off junk and a taken lock without an endpoint starts normally', async () => {
  await withShell({ args: ['--minimized'] }, async ({ shell, home, before }) => {
    await demo.waitForAgent({ after: before });
    const socketPath = join(home.dirs.XDG_RUNTIME_DIR, 'com.quorvane.desktop', 'instance.sock');
    for (const junk of [Buffer.from([0xff, 0xff, 0xff, 0xff]), Buffer.from('\u0000\u0000\u0000\u0004{}{}'), Buffer.from('hello')]) {
      await new Promise((resolve) => {
        const socket = net.connect(socketPath, () => socket.end(junk));
        socket.on('error', resolve);
        socket.on('close', resolve);
      });
    }
    assert.equal(shell.proc.exitCode, null, 'still running');
    assert.deepEqual(await windowIds('Quorvane', { onlyVisible: true }), [], 'junk shows nothing');
    const second = Shell.launch({ home, target: demo.url('') });
    assert.equal((await second.exited).code, 0);
    await visibleWindow();
  });
  // Someone holds the lock but nobody listens: start as if first.
  const home = makeHome();
  const folder = join(home.dirs.XDG_RUNTIME_DIR, 'com.quorvane.desktop');
  mkdirSync(folder, { mode: 0o700 });
  const holder = spawn('flock', ['-n', join(folder, 'instance.lock'), 'sleep', '60'], { stdio: 'ignore' });
  try {
    await sleep(300);
    await withShell({ home }, async ({ before }) => {
      await visibleWindow();
      await demo.waitForAgent({ after: before });
    });
  } finally {
    holder.kill();
    home.remove();
  }
});

test('a close hides the window; the page lives on with its draft', async () => {
  await withShell({}, async ({ shell, home, before }) => {
    const id = await visibleWindow();
    const agent = await demo.waitForAgent({ after: before });
    await demo.evaluate("document.getElementById('draft').value = 'half a sentence'; return true;", { agent: agent.id });
    await closeWindow(id);
    await until('window hidden', async () => (await windowIds('Quorvane', { onlyVisible: true })).length === 0);
    assert.equal(shell.proc.exitCode, null, 'still running');
    assert.equal(await demo.evaluate("return document.getElementById('draft').value;", { agent: agent.id }), 'half a sentence');
    const again = Shell.launch({ home, target: demo.url('') });
    assert.equal((await again.exited).code, 0);
    await visibleWindow();
    assert.equal(await demo.evaluate("return document.getElementById('draft').value;", { agent: agent.id }), 'half a sentence');
  });
});

test('geometry survives a restart; a corrupt state file does not stop the start', async () => {
  const home = makeHome();
  try {
    await withShell({ home }, async ({ shell }) => {
      const id = await visibleWindow();
      await until('mapped', async () => (await windowInfo(id)).viewable);
      await new Promise((r) => setTimeout(r, 300));
      await run('xdotool', ['windowsize', id, '1200', '700']);
      await run('xdotool', ['windowmove', id, '60', '50']);
      await until('resized', async () => (await windowInfo(id)).width === 1200);
      await sleep(300);
      const { code } = await shell.quit();
      assert.equal(code, 0);
    });
    const file = join(home.dirs.XDG_CONFIG_HOME, 'com.quorvane.desktop', '.window-state.json');
    assert.ok(existsSync(file), 'state written at quit');
    assert.doesNotMatch(readFileSync(file, 'utf8'), /visib/i);
    await withShell({ home }, async () => {
      const info = await windowInfo(await visibleWindow());
      assert.equal(info.width, 1200);
      assert.equal(info.height, 700);
      assert.ok(Math.abs(info.x - 60) <= 20 && Math.abs(info.y - 50) <= 40, JSON.stringify(info));
    });
    // A window maximized at quit comes back maximized.
    await withShell({ home }, async ({ shell }) => {
      const id = await visibleWindow();
      await run('wmctrl', ['-i', '-r', id, '-b', 'add,maximized_vert,maximized_horz']);
      await until('maximized', async () => /MAXIMIZED_HORZ/.test(await netState(id)));
      await sleep(300);
      assert.equal((await shell.quit()).code, 0);
    });
    await withShell({ home }, async () => {
      const id = await visibleWindow();
      await until('maximized again', async () => /MAXIMIZED_HORZ/.test(await netState(id)));
    });
    for (const junk of ['{', '\u0000\u0001garbage', '{"main": {"width": "wide"}}', '[]']) {
      writeFileSync(file, junk);
      await withShell({ home }, async ({ shell }) => {
        const info = await windowInfo(await visibleWindow());
        assert.ok(info.width >= 1024 && info.height >= 640, JSON.stringify(info));
        assert.equal(shell.proc.exitCode, null);
      });
    }
  } finally {
    home.remove();
  }
});

test('a fatal start-up error goes to stderr with a non-zero status', async () => {
  const home = makeHome();
  try {
    const shell = Shell.launch({ home, target: demo.url(''), env: { DISPLAY: ':987654' } });
    const { code } = await shell.exited;
    assert.notEqual(code, 0);
    assert.match(shell.stderr, /display/i);
  } finally {
    home.remove();
  }
});

test('the profile survives a restart: cookies and local storage are kept', async () => {
  const home = makeHome();
  try {
    await withShell({ home }, async ({ shell, before }) => {
      const agent = await demo.waitForAgent({ after: before });
      await demo.evaluate(`
        document.cookie = 'session=signed-in; max-age=86400; path=/';
        localStorage.setItem('quorvane.test', 'kept');
        return true;`, { agent: agent.id });
      await sleep(500);
      assert.equal((await shell.quit()).code, 0);
    });
    await withShell({ home }, async ({ before }) => {
      const agent = await demo.waitForAgent({ after: before });
      const kept = await demo.evaluate(
        "return { cookie: document.cookie, stored: localStorage.getItem('quorvane.test') };",
        { agent: agent.id });
      assert.match(kept.cookie, /session=signed-in/);
      assert.equal(kept.stored, 'kept');
    });
  } finally {
    home.remove();
  }
});
