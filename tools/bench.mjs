// Start-up time (launch to the panel's first script), memory (resident set of the whole process
// tree once the panel runs) and bridge round trips, for the shell and for a Chromium app window.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { Demo, Shell, makeHome, ensureWindowManager, stopWindowManager, sleep } from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.QV_BENCH_RUNS || 5);

function tree(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) || []));
  return out;
}

function rssMiB(pid) {
  let kib = 0;
  for (const p of tree(pid)) {
    try {
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, 'utf8'));
      if (m) kib += Number(m[1]);
    } catch {}
  }
  return kib / 1024;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs, unit) => `median ${median(xs).toFixed(1)} ${unit} (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`;

async function measure(name, launch, withBridge) {
  const startup = [], memory = [], bridge = [];
  for (let i = 0; i < RUNS; i++) {
    const before = (await demo.agents()).reduce((m, a) => Math.max(m, a.id), 0);
    const t0 = performance.now();
    const { pid, stop } = await launch();
    const agent = await demo.waitForAgent({ after: before, timeout: 60000 });
    startup.push(performance.now() - t0);
    await sleep(1500);
    memory.push(rssMiB(pid));
    if (withBridge) {
      bridge.push(await demo.evaluate(`
        const n = 500, t = performance.now();
        for (let i = 0; i < n; i++) await window.__quorvaneBridge.invoke('desktop_target', {});
        return (performance.now() - t) * 1000 / n;`, { agent: agent.id }));
    }
    await stop();
  }
  console.log(`${name}`);
  console.log(`  launch to panel script: ${fmt(startup, 'ms')}`);
  console.log(`  resident memory (process tree): ${fmt(memory, 'MiB')}`);
  if (bridge.length) console.log(`  bridge round trip (desktop_target): ${fmt(bridge, 'µs')}`);
}

await ensureWindowManager();
const demo = await Demo.start([5173]);
try {
  await measure('Quorvane desktop', async () => {
    const home = makeHome();
    const shell = Shell.launch({ home, target: demo.url('') });
    return { pid: shell.proc.pid, stop: async () => { await shell.quit(); home.remove(); } };
  }, true);
  await measure('Chromium app window', async () => {
    const home = makeHome();
    const proc = spawn('/usr/bin/chromium', [
      `--app=${demo.url('/')}`, `--user-data-dir=${home.path}/chromium`, '--no-sandbox',
      '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--disable-gpu', '--window-size=1366,860',
    ], { stdio: 'ignore' });
    return {
      pid: proc.pid,
      stop: async () => {
        const done = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await done;
        await sleep(500);
        home.remove();
      },
    };
  }, false);
} finally {
  await demo.stop();
  stopWindowManager();
}
