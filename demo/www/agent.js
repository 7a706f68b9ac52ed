// Test agent, served only when the demo server runs with --test-control. It lets a test run code
// in this page: each task's code is the body of an async function, and its outcome is posted back.
(() => {
  'use strict';
  if (window.top !== window || window.__demoTestAgent) return;

  const POLL_MS = 150;
  const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor;
  const agent = { id: null, after: 0 };
  window.__demoTestAgent = agent;

  const post = (path, body) =>
    fetch(path, {
      method: 'POST',
      body,
      cache: 'no-store',
      headers: { 'content-type': 'application/json' },
    });

  async function run(task) {
    let outcome;
    try {
      const value = await new AsyncFunction(task.code)();
      outcome = { id: task.id, ok: true, value: value === undefined ? null : value };
    } catch (err) {
      outcome = { id: task.id, ok: false, error: String(err) };
    }
    let body;
    try {
      body = JSON.stringify(outcome);
    } catch (err) {
      body = JSON.stringify({ id: task.id, ok: false, error: `result is not JSON: ${String(err)}` });
    }
    try {
      await post('/__test/results', body);
    } catch {
      // The page may be unloading because of the task itself; nobody is left to tell.
    }
  }

  async function poll() {
    try {
      const response = await fetch(`/__test/tasks?agent=${agent.id}&after=${agent.after}`, {
        cache: 'no-store',
      });
      if (response.ok) {
        for (const task of await response.json()) {
          agent.after = Math.max(agent.after, task.id);
          run(task);
        }
      }
    } catch {
      // Try again on the next tick.
    }
    setTimeout(poll, POLL_MS);
  }

  async function hello() {
    try {
      const response = await post('/__test/hello', location.href);
      agent.id = (await response.json()).id;
    } catch {
      setTimeout(hello, POLL_MS);
      return;
    }
    addEventListener('pagehide', () => navigator.sendBeacon('/__test/bye', String(agent.id)));
    poll();
  }

  hello();
})();
