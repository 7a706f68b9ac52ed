// Desktop notifications against a real notification server on the private session bus: what the
// shell sends, and what a click on one of them does to the window and the panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import {
  BUILD, Demo, Shell, makeHome, ensureWindowManager, stopWindowManager, until, windowIds, closeWindow,
} from './harness.mjs';

const DAEMON = join(BUILD, 'tests', 'e2e', 'notify-daemon', 'qv-notify-daemon');
const NOTICE_TITLE = 'Quorvane is still running';
const NOTICE_BODY = "You'll keep getting mail, chat and call alerts. Quit from the tray icon.";

// The test peer: every Notify it answers, in order, and clicks and closes on request.
class NotifyDaemon {
  static async start() {
    const proc = spawn(DAEMON, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const daemon = new NotifyDaemon(proc);
    await until('notification server owns its name', () => daemon.ready || daemon.proc.exitCode !== null);
    assert.ok(daemon.ready, 'the notification server started');
    return daemon;
  }
  constructor(proc) {
    this.proc = proc;
    this.ready = false;
    this.seen = [];
    this.exited = new Promise((r) => proc.once('exit', r));
    let rest = '';
    proc.stdout.on('data', (chunk) => {
      const lines = (rest + chunk).split('\n');
      rest = lines.pop();
      for (const line of lines) {
        if (line === 'ready') this.ready = true;
        else if (line.trim()) this.seen.push(JSON.parse(line));
      }
    });
  }
  // The first notification after the first `from` seen whose summary is `summary`.
  async find(summary, from = 0) {
    return until(`notification "${summary}"`, () => this.seen.slice(from).find((n) => n.summary === summary));
  }
  click(id, action = 'default') {
    this.proc.stdin.write(`click ${id} ${action}\n`);
  }
  close(id) {
    this.proc.stdin.write(`close ${id}\n`);
  }
  async stop() {
    if (this.proc.exitCode !== null) return;
    this.proc.stdin.end();
    await this.exited;
  }
}

let demo;
let daemon;

before(async () => {
  await ensureWindowManager();
  daemon = await NotifyDaemon.start();
  demo = await Demo.start([5173]);
});
after(async () => {
  await daemon?.stop();
  await demo?.stop();
  stopWindowManager();
});

const visibleIds = () => windowIds('Quorvane', { onlyVisible: true });

async function withShell(body) {
  const home = makeHome();
  const known = (await demo.agents()).reduce((m, a) => Math.max(m, a.id), 0);
  const shell = Shell.launch({ home, target: demo.url('') });
  try {
    const [id] = await until('a visible main window', async () => {
      const ids = await visibleIds();
      return ids.length && ids;
    }, { timeout: 30000 });
    const agent = await demo.waitForAgent({ after: known });
    // The panel's own listener flattens the event to a route; this one keeps what was sent.
    await demo.evaluate(`
      window.__rawOpenRoutes = [];
      await window.__quorvaneBridge.listen('desktop://open-route', (e) => {
        window.__rawOpenRoutes.push(e && typeof e === 'object' && 'payload' in e ? e.payload : e);
      });
      return true;`, { agent: agent.id });
    const page = {
      // Settles like the page sees it: {ok, value} or {ok: false, error}.
      notify: (payload) => demo.evaluate(`
        try {
          return { ok: true, value: await window.__quorvaneBridge.invoke('desktop_notify', ${JSON.stringify({ payload })}) };
        } catch (err) {
          return { ok: false, error: err };
        }`, { agent: agent.id }),
      routes: () => demo.evaluate('return { shown: window.__demoOpenRoutes, raw: window.__rawOpenRoutes };', { agent: agent.id }),
    };
    return await body({ shell, window: id, page });
  } finally {
    await shell.quit();
    shell.kill();
    home.remove();
  }
}

async function hide(window) {
  await closeWindow(window);
  await until('window hidden', async () => (await visibleIds()).length === 0);
}

test('what the server is sent: plain, urgent and markup-looking notifications', async () => {
  await withShell(async ({ page }) => {
    const from = daemon.seen.length;
    assert.deepEqual(await page.notify({ title: 'Only a title' }), { ok: true, value: null });
    const plain = await daemon.find('Only a title', from);
    assert.equal(plain.app_name, 'Quorvane');
    assert.equal(plain.body, '');
    assert.ok(plain.actions.includes('default'), `actions ${JSON.stringify(plain.actions)}`);
    assert.deepEqual(plain.hints, { 'suppress-sound': true, urgency: 1, 'desktop-entry': 'com.quorvane.desktop' });
    assert.equal(plain.expire_timeout, -1);

    // Keys outside the payload's four change nothing: still silent.
    assert.equal((await page.notify({ title: 'Call from Ana', body: 'Incoming call', urgent: true, sound: 'ring' })).ok, true);
    const urgent = await daemon.find('Call from Ana', from);
    assert.equal(urgent.body, 'Incoming call');
    assert.equal(urgent.hints.urgency, 2);
    assert.equal(urgent.hints['suppress-sound'], true);
    assert.equal(urgent.expire_timeout, 0);

    // A server that reads body markup must show these characters, not act on them.
    assert.equal((await page.notify({ title: 'Maths', body: 'a < b && c > d <b>x</b>' })).ok, true);
    assert.equal((await daemon.find('Maths', from)).body, 'a &lt; b &amp;&amp; c &gt; d &lt;b&gt;x&lt;/b&gt;');
  });
});

test('a refused payload reaches no server', async () => {
  await withShell(async ({ page }) => {
    const from = daemon.seen.length;
    for (const payload of [{ title: 'Urgent null', urgent: null }, { body: 'no title' }]) {
      const answer = await page.notify(payload);
      assert.equal(answer.ok, false, JSON.stringify(payload));
      assert.match(answer.error, /^invalid args `payload` for command `desktop_notify`: /);
    }
    // Notify calls are answered in order: had a refused one gone out, it would come before this.
    assert.equal((await page.notify({ title: 'After the refusals' })).ok, true);
    await daemon.find('After the refusals', from);
    assert.deepEqual(daemon.seen.slice(from).map((n) => n.summary), ['After the refusals']);
  });
});

test('clicks bring the hidden window back and open each notification\'s own route', async () => {
  await withShell(async ({ window, page }) => {
    const from = daemon.seen.length;
    await page.notify({ title: 'Mail from Bo', route: '/mail/41' });
    await page.notify({ title: 'Chat with Cy', route: '/chat/7' });
    await page.notify({ title: 'Without a route' });
    await page.notify({ title: 'Dismissed', route: '/mail/99' });
    const mail = await daemon.find('Mail from Bo', from);
    const chat = await daemon.find('Chat with Cy', from);
    const bare = await daemon.find('Without a route', from);
    const dismissed = await daemon.find('Dismissed', from);

    await hide(window);
    // Newest first, and a server may name another action key: any key is the click.
    daemon.click(chat.id);
    await until('window visible again', async () => (await visibleIds()).length === 1);
    await until('first route', async () => (await page.routes()).shown.length === 1);

    // A notification the user dismissed no longer opens anything, and a click counts once.
    daemon.close(dismissed.id);
    daemon.click(dismissed.id);
    daemon.click(chat.id);
    daemon.click(mail.id, 'open-mail');
    daemon.click(bare.id);
    await until('three routes', async () => (await page.routes()).shown.length >= 3);
    // Signals are delivered in order, so anything the dismissed or repeated clicks sent is here.
    const routes = await page.routes();
    assert.deepEqual(routes.shown, ['/chat/7', '/mail/41', null]);
    assert.deepEqual(routes.raw, [{ route: '/chat/7' }, { route: '/mail/41' }, { route: null }]);
  });
});

test('the still-running notice comes on the first close of a run only', async () => {
  await withShell(async ({ window, page }) => {
    const from = daemon.seen.length;
    await hide(window);
    const notice = await daemon.find(NOTICE_TITLE, from);
    assert.equal(notice.body, NOTICE_BODY);
    assert.equal(notice.hints.urgency, 1);
    assert.equal(notice.hints['suppress-sound'], true);
    assert.equal(notice.expire_timeout, -1);

    // Its click is like any other: the window comes back, with no route.
    daemon.click(notice.id);
    const [again] = await until('window visible again', async () => {
      const ids = await visibleIds();
      return ids.length && ids;
    });
    await until('route event', async () => (await page.routes()).raw.length === 1);
    assert.deepEqual((await page.routes()).raw, [{ route: null }]);

    await hide(again);
    assert.equal((await page.notify({ title: 'After the second close' })).ok, true);
    await daemon.find('After the second close', from);
    assert.deepEqual(daemon.seen.slice(from).map((n) => n.summary), [NOTICE_TITLE, 'After the second close']);
  });
});

// Last: the server goes away for good.
test('without a notification server desktop_notify is rejected with the bus error', async () => {
  await withShell(async ({ page }) => {
    await daemon.stop();
    const answer = await page.notify({ title: 'Nobody listens' });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /^Notification service error: \S/);
    assert.doesNotMatch(answer.error, /GDBus\.Error/);
  });
});
