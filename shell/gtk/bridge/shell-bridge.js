// window.shell for the page in the desktop window. Every request is one JSON
// message to the window's "veltra" handler, answered with the JSON text
// {"ok": true, "result": ...} or {"ok": false, "error": "..."}. Events come
// in batches of [name, payload] once the page has said it is ready
// (DOMContentLoaded, after the page's scripts have registered their listeners).
(function () {
  'use strict';

  const handler = window.webkit.messageHandlers.veltra;

  async function send(message) {
    const reply = JSON.parse(await handler.postMessage(JSON.stringify(message)));
    if (reply.ok === true) return reply.result;
    throw new Error(reply.error);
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

  Object.defineProperty(window, '__veltraShellDeliver', {
    value(batch) {
      for (const [name, payload] of batch) {
        const set = listeners.get(name);
        if (!set) continue;
        for (const fn of [...set]) {
          try { fn(payload); } catch (error) { console.error(error); }
        }
      }
    },
  });

  window.shell = Object.freeze({
    call: (name, ...args) => send({ kind: 'call', name: String(name), args }),
    on,
    // Fire and forget, as the page expects; failures go to the console.
    openURL: (url) => { send({ kind: 'openURL', url: String(url) }).catch((e) => console.warn('shell.openURL:', e.message)); },
    quit: () => { send({ kind: 'quit' }).catch((e) => console.warn('shell.quit:', e.message)); },
  });

  const ready = () => { send({ kind: 'ready' }).catch(() => {}); };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready, { once: true });
  else ready();
})();
