// window.shell for the page served by veltra-web. Calls are POST requests to
// /api/call/<name> with the JSON array of arguments; events arrive on one
// Server-Sent-Events stream from /api/events, opened once the document has
// loaded (that is the page-ready signal). Both carry the launch token that
// reaches the page in the address fragment "#token=...".
(function () {
  'use strict';

  const tokenKey = 'veltra-web-token';
  let token = '';
  const fromAddress = /(?:^#|&)token=([0-9a-f]{64})(?:&|$)/.exec(location.hash);
  if (fromAddress) {
    token = fromAddress[1];
    try { sessionStorage.setItem(tokenKey, token); } catch (_) { /* storage off: this load only */ }
    history.replaceState(history.state, '', location.pathname + location.search);
  } else {
    try { token = sessionStorage.getItem(tokenKey) || ''; } catch (_) { token = ''; }
  }
  const authorization = () => ({ Authorization: 'Bearer ' + token });

  async function post(path, body) {
    const response = await fetch(path, {
      method: 'POST',
      headers: { ...authorization(), 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      cache: 'no-store',
    });
    let reply = null;
    try { reply = await response.json(); } catch (_) { reply = null; }
    if (reply && reply.ok === true) return reply.result;
    if (reply && typeof reply.error === 'string') throw new Error(reply.error);
    throw new Error('HTTP ' + response.status);
  }

  const listeners = new Map();

  function on(name, fn) {
    if (typeof fn !== 'function') throw new TypeError('shell.on needs a function');
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = (payload) => fn(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  }

  function dispatch(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of [...set]) {
      try { fn(payload); } catch (error) { console.error(error); }
    }
  }

  function dispatchBlock(block) {
    let name = 'message';
    const data = [];
    for (const line of block.split('\n')) {
      if (line.startsWith('event:')) name = line.slice(6).trim();
      else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
    }
    if (data.length === 0) return;
    let payload;
    try { payload = JSON.parse(data.join('\n')); } catch (_) { return; }
    dispatch(name, payload);
  }

  async function streamEvents() {
    for (;;) {
      try {
        const response = await fetch('/api/events', { headers: authorization(), cache: 'no-store' });
        if (response.ok && response.body) {
          const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
          let buffer = '';
          for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            buffer += value.replace(/\r\n?/g, '\n');
            let end;
            while ((end = buffer.indexOf('\n\n')) >= 0) {
              dispatchBlock(buffer.slice(0, end));
              buffer = buffer.slice(end + 2);
            }
          }
        }
      } catch (_) { /* reconnect below */ }
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }

  // Opens an http or https address in a new browser tab; anything else is refused.
  function openURL(url) {
    const text = String(url);
    if (!/^https?:\/\//i.test(text)) {
      console.warn('shell.openURL: only http and https addresses can be opened');
      return;
    }
    window.open(text, '_blank', 'noopener,noreferrer');
  }

  // Ends veltra-web (its shutdown hook runs), as closing the window ends the desktop client.
  function quit() {
    post('/api/shell/quit', null).catch((error) => console.warn('shell.quit:', error.message));
  }

  window.shell = Object.freeze({
    call: (name, ...args) => post('/api/call/' + encodeURIComponent(String(name)), args),
    on,
    openURL,
    quit,
  });

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', () => { streamEvents(); }, { once: true });
  } else {
    streamEvents();
  }
})();
