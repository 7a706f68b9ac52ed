// The demo panel: a small mail and chat client that uses every command the desktop shell offers
// a panel, and still works as a plain web page without it.
(() => {
  'use strict';

  const NO_SHELL = 'not in the desktop shell';
  const HEALTH_TIMEOUT_MS = 6000;

  const $ = (id) => document.getElementById(id);

  // Events seen and data resets, for people watching the page and for the tests that drive it.
  window.__demoOpenRoutes = [];
  window.__demoResetCount = 0;

  const state = { unread: 0, items: [], folder: 'all', selectedRoute: null };

  const bridge = () => {
    const b = window.__quorvaneBridge;
    return b && typeof b.invoke === 'function' ? b : null;
  };

  // The bridge rejects with the shell's error text as a string; anything else is shown readably.
  const errorText = (err) => {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  };

  const apiBase = () => {
    const config = window.__APP_CONFIG__;
    const base = config && config.VITE_API_BASE_URL ? String(config.VITE_API_BASE_URL) : '';
    return (base || `${location.origin}/api/v1`).replace(/\/+$/, '');
  };

  const setResult = (el, ok, text) => {
    el.textContent = text;
    el.dataset.state = ok ? 'ok' : 'error';
  };

  // Shows the answer of a command as JSON, or its rejection as "error: <text>".
  async function showCommand(id, command) {
    const el = $(id);
    const b = bridge();
    if (!b) {
      setResult(el, false, NO_SHELL);
      return;
    }
    try {
      setResult(el, true, JSON.stringify(await b.invoke(command, {})));
    } catch (err) {
      setResult(el, false, `error: ${errorText(err)}`);
    }
  }

  async function invokeInto(resultId, command, args, okText) {
    const el = $(resultId);
    const b = bridge();
    if (!b) {
      setResult(el, false, NO_SHELL);
      return;
    }
    try {
      await b.invoke(command, args);
      setResult(el, true, okText);
    } catch (err) {
      setResult(el, false, `error: ${errorText(err)}`);
    }
  }

  // ---- API ----------------------------------------------------------------------------------

  async function fetchWithTimeout(url, init) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), HEALTH_TIMEOUT_MS);
    try {
      return await fetch(url, { ...init, signal: controller.signal });
    } finally {
      clearTimeout(timer);
    }
  }

  async function checkHealth() {
    const el = $('api-status');
    el.dataset.state = 'checking';
    el.textContent = 'API checking…';
    try {
      const response = await fetchWithTimeout(`${apiBase()}/health`, { cache: 'no-store' });
      el.dataset.state = response.ok ? 'up' : 'error';
      el.textContent = response.ok ? 'API up' : `API error ${response.status}`;
    } catch {
      el.dataset.state = 'down';
      el.textContent = 'API down';
    }
  }

  async function loadMessages() {
    const status = $('messages-status');
    status.textContent = 'Loading…';
    try {
      const response = await fetchWithTimeout(`${apiBase()}/messages`, { cache: 'no-store' });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const data = await response.json();
      state.items = Array.isArray(data.items) ? data.items : [];
      status.textContent = `Updated ${new Date().toLocaleTimeString()}`;
    } catch (err) {
      // Keep what is on screen: a dropped connection should not empty the inbox.
      status.textContent = `Could not load messages (${errorText(err)})`;
    }
    renderMessages();
  }

  // ---- Inbox --------------------------------------------------------------------------------

  const KIND_LABEL = { mail: 'Mail', chat: 'Chat', call: 'Call' };

  function renderMessages() {
    const list = $('message-list');
    list.replaceChildren();
    const shown = state.items.filter((item) => state.folder === 'all' || item.kind === state.folder);
    for (const item of shown) {
      const li = document.createElement('li');
      li.className = `message kind-${item.kind}`;
      li.dataset.route = item.route || '';
      if (item.unread) li.classList.add('unread');
      if (item.route && item.route === state.selectedRoute) li.classList.add('selected');

      const avatar = document.createElement('span');
      avatar.className = 'avatar';
      avatar.textContent = String(item.from || '?').slice(0, 1);

      const main = document.createElement('div');
      main.className = 'message-main';
      const top = document.createElement('div');
      top.className = 'message-top';
      const from = document.createElement('strong');
      from.textContent = item.from || '';
      const time = document.createElement('time');
      time.textContent = item.time || '';
      top.append(from, time);
      const subject = document.createElement('div');
      subject.className = 'subject';
      const tag = document.createElement('span');
      tag.className = 'tag';
      tag.textContent = KIND_LABEL[item.kind] || item.kind || '';
      subject.append(tag, document.createTextNode(` ${item.subject || ''}`));
      const preview = document.createElement('div');
      preview.className = 'preview';
      preview.textContent = item.preview || '';
      main.append(top, subject, preview);

      li.append(avatar, main);
      li.addEventListener('click', () => selectRoute(item.route || null));
      list.append(li);
    }
    if (shown.length === 0) {
      const empty = document.createElement('li');
      empty.className = 'empty';
      empty.textContent = 'Nothing here.';
      list.append(empty);
    }
  }

  function selectRoute(route) {
    state.selectedRoute = route;
    for (const li of document.querySelectorAll('#message-list .message')) {
      li.classList.toggle('selected', route !== null && li.dataset.route === route);
    }
  }

  function bindFolders() {
    for (const link of document.querySelectorAll('.folder')) {
      link.addEventListener('click', (event) => {
        event.preventDefault();
        state.folder = link.dataset.folder;
        for (const other of document.querySelectorAll('.folder')) {
          other.classList.toggle('active', other === link);
        }
        $('folder-title').textContent = link.firstChild.textContent.trim();
        renderMessages();
      });
    }
  }

  // ---- Desktop integration ------------------------------------------------------------------

  function showUnread() {
    const badge = $('unread-count');
    badge.textContent = String(state.unread);
    badge.dataset.count = String(state.unread);
  }

  function setUnread(count) {
    state.unread = count;
    showUnread();
    return invokeInto('unread-result', 'desktop_set_unread', { count }, `count set to ${count}`);
  }

  const NOTIFICATIONS = {
    mail: {
      title: 'New mail from Ada Lovelace',
      body: 'Quarterly report: the numbers are in.',
      route: '/mail/42',
      urgent: false,
    },
    call: {
      title: 'Incoming call',
      body: 'Grace Hopper is calling you.',
      route: '/calls/7',
      urgent: true,
    },
  };

  function notify(kind) {
    const payload = NOTIFICATIONS[kind];
    return invokeInto('notify-result', 'desktop_notify', { payload }, `shown: ${payload.title}`);
  }

  // The shell's event carries {route}; accept the bare payload as well as an event envelope.
  function onOpenRoute(event) {
    const payload = event && typeof event === 'object' && 'payload' in event ? event.payload : event;
    const route = payload && typeof payload === 'object' && typeof payload.route === 'string'
      ? payload.route
      : null;
    window.__demoOpenRoutes.push(route);
    $('open-route').textContent = route === null ? '(no route)' : route;
    selectRoute(route);
  }

  async function listenForRoutes() {
    const b = bridge();
    if (!b || typeof b.listen !== 'function') return;
    try {
      await b.listen('desktop://open-route', onOpenRoute);
    } catch (err) {
      $('open-route').textContent = `error: ${errorText(err)}`;
    }
  }

  // The shell calls this after a connection loss and on a full refresh: drop what the API gave
  // and fetch it again.
  window.__quorvanePanelResetApis = () => {
    window.__demoResetCount += 1;
    $('reset-count').textContent = String(window.__demoResetCount);
    checkHealth();
    loadMessages();
  };

  function bindCompose() {
    $('send').addEventListener('click', () => {
      const draft = $('draft');
      const text = draft.value.trim();
      if (!text) {
        $('send-result').textContent = 'Write something first.';
        return;
      }
      state.items.unshift({
        id: Date.now(),
        kind: 'chat',
        from: 'You',
        subject: `To ${$('compose-to').value}`,
        preview: text,
        time: new Date().toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }),
        route: null,
      });
      draft.value = '';
      $('send-result').textContent = 'Sent.';
      renderMessages();
    });
  }

  function start() {
    const inShell = bridge() !== null;
    const shellStatus = $('shell-status');
    shellStatus.dataset.state = inShell ? 'up' : 'none';
    shellStatus.textContent = inShell ? 'in the desktop shell' : NO_SHELL;
    document.body.classList.toggle('no-shell', !inShell);
    $('api-base').textContent = apiBase();

    $('unread-add').addEventListener('click', () => setUnread(state.unread + 1));
    $('unread-clear').addEventListener('click', () => setUnread(0));
    $('notify-mail').addEventListener('click', () => notify('mail'));
    $('notify-call').addEventListener('click', () => notify('call'));
    bindFolders();
    bindCompose();
    showUnread();
    renderMessages();

    showCommand('desktop-info', 'desktop_info');
    showCommand('desktop-target', 'desktop_target');
    listenForRoutes();
    checkHealth();
    loadMessages();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start, { once: true });
  } else {
    start();
  }
})();
