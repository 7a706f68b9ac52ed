// The demo panel server, driven over HTTP: it is the fixture every other end-to-end test stands
// on, so its switches, its runtime configuration and its test agent are checked on their own.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';

const BINARY = path.resolve(process.env.QV_BUILD_DIR || 'build', 'demo/quorvane-demo-panel');
const START_TIMEOUT_MS = 15000;

// Starts the server on free ports; resolves once it has printed one line per port.
function startServer(args = [], portCount = 1) {
  const portArgs = Array.from({ length: portCount }, () => ['--port', '0']).flat();
  const child = spawn(BINARY, [...portArgs, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  const server = { child, ports: [], stdout: '', stderr: '' };
  child.stderr.on('data', (chunk) => (server.stderr += chunk));
  server.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start: ${server.stderr}`)), START_TIMEOUT_MS);
    child.on('error', reject);
    child.stdout.on('data', (chunk) => {
      server.stdout += chunk;
      const lines = server.stdout.split('\n').filter(Boolean);
      if (lines.length >= portCount) {
        server.ports = lines.map((line) => Number(/^listening on http:\/\/127\.0\.0\.1:(\d+)$/.exec(line)?.[1]));
        clearTimeout(timer);
        resolve(server);
      }
    });
    server.exited.then(({ code }) => reject(new Error(`exited with ${code}: ${server.stderr}`)));
  });
}

async function stopServer(server) {
  if (server.child.exitCode === null) server.child.kill('SIGTERM');
  return server.exited;
}

// One request with full control of the headers (fetch will not send a forged Host). Resolves
// {status, headers, body} for an HTTP answer, or {error} when the connection ends without one.
function request(port, pathname, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve) => {
    const req = http.request(
      { host: '127.0.0.1', port, path: pathname, method, headers, agent: false },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (text += chunk));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      },
    );
    req.on('error', (error) => resolve({ error: error.code || error.message }));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const json = (reply) => JSON.parse(reply.body);
const post = (port, pathname, body, headers = {}) =>
  request(port, pathname, { method: 'POST', body, headers });

describe('demo panel server', () => {
  describe('start and stop', () => {
    test('prints one line per port, serves each, and ends quietly with status 0 on SIGTERM', async () => {
      const server = await startServer([], 2);
      assert.equal(server.ports.length, 2);
      assert.ok(server.ports.every((port) => port > 0));
      assert.notEqual(server.ports[0], server.ports[1]);
      for (const port of server.ports) {
        assert.equal((await request(port, '/api/v1/health')).status, 200);
      }
      assert.deepEqual(await stopServer(server), { code: 0, signal: null });
      assert.equal(server.stderr, '');
      assert.equal(server.stdout.trim().split('\n').length, 2);
    });

    test('refuses to listen anywhere but loopback', async () => {
      const child = spawn(BINARY, ['--port', '0', '--host', '0.0.0.0'], { stdio: 'ignore' });
      const code = await new Promise((resolve) => child.on('exit', resolve));
      assert.notEqual(code, 0);
    });
  });

  describe('with test control', () => {
    let server;
    let port;
    let other;
    before(async () => {
      server = await startServer(['--test-control'], 2);
      [port, other] = server.ports;
    });
    after(() => stopServer(server));

    test('panel page and API answer, with the caching the refresh relies on', async () => {
      for (const pathname of ['/', '/index.html']) {
        const page = await request(port, pathname);
        assert.equal(page.status, 200);
        assert.equal(page.headers['cache-control'], 'no-cache');
        assert.match(page.headers['content-type'], /^text\/html/);
        assert.match(page.body, /Quorvane demo panel/);
        assert.match(page.body, /<script src="\/runtime-config\.js"><\/script>/);
        assert.match(page.body, /<script src="\/__test\/agent\.js"><\/script>/);
        assert.match(page.body, /id="draft"/);
      }
      const health = await request(port, '/api/v1/health');
      assert.equal(health.status, 200);
      assert.deepEqual(json(health), { ok: true });
    });

    test('runtime config names the API on the Host the page was loaded from, if it is loopback', async () => {
      const fallback = `window.__APP_CONFIG__ = {"VITE_API_BASE_URL":"http://127.0.0.1:${port}/api/v1"};`;
      const cases = [
        [`127.0.0.1:${port}`, `127.0.0.1:${port}`],
        ['localhost:5173', 'localhost:5173'],
        ['LOCALHOST:5174', 'localhost:5174'],
        ['evil.example:5173', `127.0.0.1:${port}`],
        ['localhost', `127.0.0.1:${port}`],
        ['localhost:', `127.0.0.1:${port}`],
        ['localhost:0', `127.0.0.1:${port}`],
        ['127.0.0.2:5173', `127.0.0.1:${port}`],
        ['[::1]:5173', `127.0.0.1:${port}`],
      ];
      for (const [host, authority] of cases) {
        const reply = await request(port, '/runtime-config.js', { headers: { host } });
        assert.equal(reply.status, 200, host);
        assert.equal(reply.headers['cache-control'], 'no-cache');
        assert.equal(
          reply.body.trim(),
          `window.__APP_CONFIG__ = {"VITE_API_BASE_URL":"http://${authority}/api/v1"};`,
          host,
        );
      }
      // Some malformed Host values are already refused by the HTTP layer; none may reach the script.
      for (const host of ['localhost:99999', 'localhost:51a3', '127.0.0.1:80"};alert(1);//']) {
        const reply = await request(port, '/runtime-config.js', { headers: { host } });
        assert.ok(reply.status === 400 || reply.body.trim() === fallback, `${host}: ${reply.body}`);
      }
    });

    test('API switch: requests under /api/ get no HTTP answer at all, pages still do', async () => {
      try {
        assert.deepEqual(json(await post(port, '/__control/api', 'down')), { api: 'down', panel: 'up' });
        assert.deepEqual(json(await request(port, '/__control/state')), { api: 'down', panel: 'up' });
        for (const pathname of ['/api/v1/health', '/api/v1/health?ping=1', '/api/v1/messages', '/api/other']) {
          const reply = await request(port, pathname);
          assert.equal(reply.status, undefined, `${pathname} answered ${reply.status}`);
          assert.ok(reply.error, pathname);
        }
        assert.equal((await request(other, '/api/v1/health')).status, undefined, 'one switch for every port');
        assert.equal((await request(port, '/runtime-config.js')).status, 200);
        assert.equal((await request(port, '/')).status, 200);

        assert.deepEqual(json(await post(port, '/__control/api', 'up\n')), { api: 'up', panel: 'up' });
        assert.equal((await request(port, '/api/v1/health')).status, 200);
      } finally {
        await post(port, '/__control/api', 'up');
      }
    });

    test('panel switch: everything but the control and test paths gets no HTTP answer', async () => {
      try {
        await post(port, '/__control/panel', 'down');
        for (const pathname of ['/', '/index.html', '/runtime-config.js', '/app.js', '/api/v1/health', '/nope']) {
          assert.equal((await request(port, pathname)).status, undefined, pathname);
        }
        assert.deepEqual(json(await request(port, '/__control/state')), { api: 'up', panel: 'down' });
        assert.equal((await request(port, '/__test/requests')).status, 200);
        assert.equal((await request(port, '/__test/agents')).status, 200);
        await post(port, '/__control/panel', 'up');
        assert.equal((await request(port, '/')).status, 200);
      } finally {
        await post(port, '/__control/panel', 'up');
      }
    });

    test('switches refuse unknown bodies and methods and leave the state alone', async () => {
      const cases = [
        ['POST', '/__control/api', 'off', 400],
        ['POST', '/__control/panel', '', 400],
        ['GET', '/__control/api', undefined, 405],
        ['POST', '/__control/state', 'down', 405],
        ['POST', '/__control/other', 'down', 404],
      ];
      for (const [method, pathname, body, status] of cases) {
        assert.equal((await request(port, pathname, { method, body })).status, status, `${method} ${pathname}`);
      }
      assert.deepEqual(json(await request(port, '/__control/state')), { api: 'up', panel: 'up' });
    });

    test('control and test paths refuse foreign pages and foreign host names', async () => {
      const refused = [
        ['/__control/api', { origin: 'http://evil.example' }],
        ['/__control/api', { origin: 'null' }],
        ['/__control/api', { origin: 'http://127.0.0.1:1' }],
        ['/__control/api', { host: `rebound.example:${port}` }],
        ['/__test/tasks', { origin: 'https://evil.example' }],
        ['/__test/hello', { origin: 'http://localhost.evil.example:80' }],
      ];
      for (const [pathname, headers] of refused) {
        const reply = await post(port, pathname, 'down', headers);
        assert.equal(reply.status, 403, `${pathname} ${JSON.stringify(headers)}`);
      }
      assert.equal((await request(port, '/__test/agents', { headers: { host: `rebound.example:${port}` } })).status, 403);
      assert.deepEqual(json(await request(port, '/__control/state')), { api: 'up', panel: 'up' });

      // The server's own pages, on any of its ports and by either loopback name, are let through.
      for (const origin of [`http://127.0.0.1:${port}`, `http://localhost:${other}`]) {
        assert.equal((await post(port, '/__control/api', 'up', { origin })).status, 200, origin);
      }
    });

    test('request log: what the panel and its API were asked, with the cache headers', async () => {
      assert.equal((await post(port, '/__test/requests/clear', '')).status, 200);
      await request(port, '/index.html', { headers: { 'cache-control': 'no-cache', pragma: 'no-cache' } });
      await request(other, '/api/v1/health?ping=123', { headers: { 'sec-fetch-mode': 'no-cors', cookie: 'sid=secret' } });
      await post(port, '/__control/api', 'down');
      await request(port, '/api/v1/health?ping=456');
      await post(port, '/__control/api', 'up');
      await request(port, '/__control/state');

      const log = json(await request(port, '/__test/requests'));
      assert.deepEqual(
        log.map(({ method, path: p, query, port: at }) => [method, p, query, at]),
        [
          ['GET', '/index.html', '', port],
          ['GET', '/api/v1/health', 'ping=123', other],
          ['GET', '/api/v1/health', 'ping=456', port],
        ],
      );
      assert.equal(log[0].headers['cache-control'], 'no-cache');
      assert.equal(log[0].headers.pragma, 'no-cache');
      assert.equal(log[1].headers['sec-fetch-mode'], 'no-cors');
      assert.equal(log[1].headers.cookie, undefined);

      await post(port, '/__test/requests/clear', '');
      assert.deepEqual(json(await request(port, '/__test/requests')), []);
    });

    test('tasks go to the newest page, wait for one when none is there, and results come back', async () => {
      const early = json(await post(port, '/__test/tasks', 'return "early"'));
      assert.equal(early.agent, null);

      const first = json(await post(port, '/__test/hello', 'http://127.0.0.1/first'));
      assert.deepEqual(
        json(await request(port, `/__test/tasks?agent=${first.id}&after=0`)).map((t) => t.id),
        [early.id],
        'a task posted before any page registered goes to the next one',
      );

      const second = json(await post(port, '/__test/hello', 'http://127.0.0.1/second'));
      const task = json(await post(port, '/__test/tasks', 'return document.title'));
      assert.equal(task.agent, second.id);
      const named = json(await post(port, `/__test/tasks?agent=${first.id}`, 'return 1'));
      assert.equal(named.agent, first.id);

      assert.deepEqual(json(await request(port, `/__test/tasks?agent=${second.id}&after=0`)), [
        { id: task.id, code: 'return document.title' },
      ]);
      assert.deepEqual(json(await request(port, `/__test/tasks?agent=${second.id}&after=${task.id}`)), []);
      assert.deepEqual(
        json(await request(port, `/__test/tasks?agent=${first.id}&after=${early.id}`)).map((t) => t.id),
        [named.id],
      );

      // A waiting reader is answered as soon as the page posts; without waiting it is a 404.
      assert.equal((await request(port, `/__test/results/${task.id}?wait=0`)).status, 404);
      const waiting = request(port, `/__test/results/${task.id}`);
      await post(port, '/__test/results', JSON.stringify({ id: task.id, ok: true, value: 'T' }));
      const answered = await waiting;
      assert.equal(answered.status, 200);
      assert.deepEqual(json(answered), { id: task.id, ok: true, value: 'T' });
      assert.deepEqual(json(await request(port, `/__test/results/${task.id}?wait=0`)), json(answered));

      assert.equal((await post(port, '/__test/results', JSON.stringify({ id: 99999, ok: true }))).status, 400);
      assert.equal((await post(port, '/__test/results', 'not json')).status, 400);

      const live = json(await request(port, '/__test/agents'));
      assert.deepEqual(live.filter((a) => a.id >= first.id).map((a) => [a.id, a.href]), [
        [first.id, 'http://127.0.0.1/first'],
        [second.id, 'http://127.0.0.1/second'],
      ]);

      // A page that unloaded is no longer listed and gets nothing; the older page is newest again.
      await post(port, '/__test/bye', String(second.id));
      assert.ok(!json(await request(port, '/__test/agents')).some((a) => a.id === second.id));
      assert.equal((await post(port, `/__test/tasks?agent=${second.id}`, 'return 1')).status, 410);
      assert.equal((await post(port, '/__test/tasks?agent=424242', 'return 1')).status, 404);
      assert.equal((await request(port, `/__test/tasks?agent=${second.id}&after=0`)).status, 404);
      assert.equal(json(await post(port, '/__test/tasks', 'return 2')).agent, first.id);
      await post(port, '/__test/bye', String(first.id));
    });

    test('frame fixtures: the host frames the given port by the other loopback name', async () => {
      const host = await request(port, `/frame-host.html?child=${other}`);
      assert.equal(host.status, 200);
      assert.match(host.body, new RegExp(`<iframe id="child-frame" src="http://localhost:${other}/frame\\.html"`));
      for (const child of ['', 'abc', '0', '70000', '80"><script>']) {
        const reply = await request(port, `/frame-host.html?child=${encodeURIComponent(child)}`);
        assert.equal(reply.status, 400, child);
      }
      assert.equal((await request(other, '/frame.html')).status, 200);
      assert.equal((await request(other, '/__test/frame-report')).status, 404);
      await post(other, '/__test/frame-report', JSON.stringify({ bridge: false }));
      const report = json(await request(other, '/__test/frame-report'));
      assert.equal(report.bridge, false);
      assert.equal(report.port, other);
    });

    test('in a real browser the page works without the shell and runs the agent\'s tasks', async (t) => {
      const require = createRequire(import.meta.url);
      let chromium;
      try {
        ({ chromium } = require('playwright-core'));
      } catch {
        t.skip('playwright-core is not installed');
        return;
      }
      const browser = await chromium.launch({
        executablePath: process.env.QV_CHROMIUM || '/usr/bin/chromium',
        args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
          '--disable-component-update', '--disable-sync', '--no-first-run'],
      });
      try {
        const page = await browser.newPage();
        const newAgent = async (after) => {
          for (let i = 0; i < 200; i += 1) {
            const agents = json(await request(port, '/__test/agents'));
            const found = agents.find((a) => a.id > after);
            if (found) return found;
            await new Promise((resolve) => setTimeout(resolve, 50));
          }
          throw new Error('no page registered');
        };
        const runTask = async (code) => {
          const { id } = json(await post(port, '/__test/tasks', code));
          return json(await request(port, `/__test/results/${id}`));
        };

        const lastBefore = Math.max(0, ...json(await request(port, '/__test/agents')).map((a) => a.id));
        await page.goto(`http://localhost:${port}/`);
        const agent = await newAgent(lastBefore);
        assert.equal(agent.href, `http://localhost:${port}/`);

        const seen = await runTask(`
          await new Promise((resolve) => setTimeout(resolve, 200));
          return {
            info: document.getElementById('desktop-info').textContent,
            target: document.getElementById('desktop-target').textContent,
            api: window.__APP_CONFIG__.VITE_API_BASE_URL,
            routes: window.__demoOpenRoutes,
            resets: window.__demoResetCount,
            hook: typeof window.__quorvanePanelResetApis,
          };`);
        assert.deepEqual(seen, {
          id: seen.id,
          ok: true,
          value: {
            info: 'not in the desktop shell',
            target: 'not in the desktop shell',
            api: `http://localhost:${port}/api/v1`,
            routes: [],
            resets: 0,
            hook: 'function',
          },
        });
        const failed = await runTask('throw new Error("boom")');
        assert.equal(failed.ok, false);
        assert.equal(failed.error, 'Error: boom');

        // A reload is a new page load with its own agent; the old one is gone from the list.
        await page.reload();
        const reloaded = await newAgent(agent.id);
        const agents = json(await request(port, '/__test/agents'));
        assert.ok(!agents.some((a) => a.id === agent.id));
        assert.equal((await runTask('return window.__demoTestAgent.id')).value, reloaded.id);

        // The frame from the other port reports what it could reach.
        await page.goto(`http://127.0.0.1:${port}/frame-host.html?child=${other}`);
        let report;
        for (let i = 0; i < 200 && !report?.href; i += 1) {
          const reply = await request(other, '/__test/frame-report');
          if (reply.status === 200 && json(reply).href) report = json(reply);
          else await new Promise((resolve) => setTimeout(resolve, 50));
        }
        assert.equal(report.href, `http://localhost:${other}/frame.html`);
        assert.equal(report.isTop, false);
        assert.equal(report.bridge, false);
        assert.equal(report.forged.sent, true);
        const hostSaw = await runTask(`
          for (let i = 0; i < 100 && window.__frameHostMessages.length < 4; i += 1) {
            await new Promise((resolve) => setTimeout(resolve, 20));
          }
          return window.__frameHostMessages.map((m) => m.origin);`);
        assert.deepEqual(hostSaw.value, Array(4).fill(`http://localhost:${other}`));
      } finally {
        await browser.close();
      }
    });
  });

  test('without test control the agent and the frame fixtures do not exist', async () => {
    const server = await startServer();
    const [port] = server.ports;
    try {
      const page = await request(port, '/');
      assert.equal(page.status, 200);
      assert.doesNotMatch(page.body, /__test|test-agent/);
      for (const [method, pathname] of [
        ['GET', '/__test/agent.js'],
        ['POST', '/__test/hello'],
        ['POST', '/__test/tasks'],
        ['GET', '/__test/agents'],
        ['GET', '/__test/results/1'],
        ['GET', '/__test/frame-report'],
        ['GET', `/frame-host.html?child=${port}`],
        ['GET', '/frame.html'],
      ]) {
        assert.equal((await request(port, pathname, { method, body: method === 'POST' ? 'x' : undefined })).status, 404, pathname);
      }
      // The switches and the request log stay: they are how a person tries the offline screen by hand.
      assert.equal((await request(port, '/__control/state')).status, 200);
      assert.equal((await request(port, '/__test/requests')).status, 200);
    } finally {
      await stopServer(server);
    }
  });
});
