// End-to-end harness: the real executable in the X server and session bus that ./dev provides,
// a window manager, and the demo panel as the page under test.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import net from 'node:net';

const run = promisify(execFile);
export const ROOT = resolve(new URL('../..', import.meta.url).pathname);
export const BUILD = resolve(ROOT, process.env.QV_BUILD_DIR || 'build');
export const APP = join(BUILD, 'quorvane-desktop');
export const DEMO = join(BUILD, 'demo', 'quorvane-demo-panel');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, fn, { timeout = 20000, every = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(every);
  }
}

export async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// A window manager, so that close requests, focus and placement behave as on a desktop.
let wm;
export async function ensureWindowManager() {
  if (wm) return;
  try {
    await run('wmctrl', ['-m']);
    return;  // one runs already
  } catch {}
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  await until('window manager', async () => (await run('wmctrl', ['-m'])).stdout.includes('Openbox'));
}
export function stopWindowManager() {
  if (wm) wm.kill();
  wm = undefined;
}

// A private home: profile, window state, runtime folder.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'qv-e2e-'));
  const dirs = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  return { dirs, path: home, remove: () => rmSync(home, { recursive: true, force: true }) };
}

export class Demo {
  constructor(ports, proc) {
    this.ports = ports;
    this.proc = proc;
    this.port = ports[0];
    this.origin = `http://127.0.0.1:${this.port}`;
  }
  // `ports`: the ports to listen on, or how many free ones to take.
  static async start(ports = 1) {
    if (typeof ports === 'number') {
      const count = ports;
      ports = [];
      for (let i = 0; i < count; i++) ports.push(await freePort());
    }
    const args = ports.flatMap((p) => ['--port', String(p)]).concat(['--test-control']);
    const proc = spawn(DEMO, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    proc.stdout.on('data', (d) => (out += d));
    await until('demo panel', () => ports.every((p) => out.includes(`:${p}`)));
    return new Demo(ports, proc);
  }
  async stop() {
    if (this.proc.exitCode !== null) return;
    const done = new Promise((r) => this.proc.once('exit', r));
    this.proc.kill('SIGTERM');
    await done;
  }
  url(path, port = this.port) {
    return `http://127.0.0.1:${port}${path}`;
  }
  async fetch(path, init, port) {
    return fetch(this.url(path, port), init);
  }
  async json(path, init, port) {
    const res = await this.fetch(path, init, port);
    if (!res.ok) throw new Error(`${path}: ${res.status}`);
    return res.json();
  }
  async set(what, state) {
    await this.fetch(`/__control/${what}`, { method: 'POST', body: state });
  }
  async requests() {
    return this.json('/__test/requests');
  }
  async agents(port) {
    return this.json('/__test/agents', undefined, port);
  }
  // Waits for a page of the panel to say hello (after `since` agents were known).
  async waitForAgent({ after = 0, port, timeout = 30000 } = {}) {
    return until('panel page', async () => {
      const list = await this.agents(port);
      const fresh = list.filter((a) => a.id > after);
      return fresh.length ? fresh[fresh.length - 1] : null;
    }, { timeout });
  }
  // Runs `code` (an async function body) in the newest panel page and gives its value.
  async evaluate(code, { agent, port, timeout = 15000 } = {}) {
    const q = agent ? `?agent=${agent}` : '';
    const { id } = await this.json(`/__test/tasks${q}`, { method: 'POST', body: code }, port);
    const result = await until('task result', async () => {
      const res = await this.fetch(`/__test/results/${id}`, undefined, port);
      return res.status === 200 ? res.json() : null;
    }, { timeout });
    if (!result.ok) throw new Error(result.error);
    return result.value;
  }
}

export class Shell {
  constructor(proc, home) {
    this.proc = proc;
    this.home = home;
    this.stderr = '';
    proc.stderr.on('data', (d) => (this.stderr += d));
    this.exited = new Promise((r) => proc.once('exit', (code, signal) => r({ code, signal })));
  }
  static launch({ home, target, args = [], env = {} }) {
    const proc = spawn(APP, args, {
      stdio: ['ignore', 'ignore', 'pipe'],
      env: {
        ...process.env,
        ...home.dirs,
        ...(target ? { QUORVANE_DESKTOP_URL: target } : {}),
        ...env,
      },
    });
    return new Shell(proc, home);
  }
  // Quits like a session end and waits for the engine's helper processes to go too.
  async quit() {
    if (this.proc.exitCode !== null) return this.exited;
    const helpers = await childPids(this.proc.pid);
    this.proc.kill('SIGTERM');
    const result = await this.exited;
    await until('engine processes gone', () => helpers.every((pid) => !alive(pid)), { timeout: 10000 }).catch(() => {});
    return result;
  }
  kill() {
    if (this.proc.exitCode === null) this.proc.kill('SIGKILL');
  }
}

async function childPids(pid) {
  try {
    const { stdout } = await run('pgrep', ['-P', String(pid)]);
    return stdout.split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// X11 views of our window.
export async function windowIds(name = 'Quorvane', { onlyVisible = false } = {}) {
  const args = ['search'];
  if (onlyVisible) args.push('--onlyvisible');
  args.push('--name', `^${name}$`);
  try {
    const { stdout } = await run('xdotool', args);
    return stdout.split(/\s+/).filter(Boolean);
  } catch {
    return [];
  }
}

export async function windowInfo(id) {
  const { stdout } = await run('xwininfo', ['-id', id]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    viewable: /Map State: IsViewable/.test(stdout),
  };
}

export async function netState(id) {
  try {
    const { stdout } = await run('xprop', ['-id', id, '_NET_WM_STATE']);
    return stdout;
  } catch {
    return '';
  }
}

export async function screenSize() {
  const { stdout } = await run('xdpyinfo');
  const m = /dimensions:\s+(\d+)x(\d+)/.exec(stdout);
  return { width: Number(m[1]), height: Number(m[2]) };
}

export async function closeWindow(id) {
  await run('wmctrl', ['-i', '-c', id]);
}

export async function screenshot(file) {
  mkdirSync(join(BUILD, 'screenshots'), { recursive: true });
  await run('import', ['-window', 'root', join(BUILD, 'screenshots', file)]);
}
