// window.host = { call, on, helpURL, openURL, quit }: the page's one way to
// the back end, the same in every host. A host serves this script as
// "/page-bridge.js" inside one strict function, right after its own
// transport, which declares
//
//   const transport = {
//     call(name, args),  // Promise of the reply envelope {ok: true, result} or {ok: false, error}
//     helpURL(),         // Promise of an envelope; the address the help button opens ("" when there is none)
//     openURL(url),      // Promise of an envelope; opens an address outside the page, if the host allows it
//     quit(),            // Promise of an envelope; ends the client as closing its window does
//     listen(deliver),   // once the document has loaded: events arrive as deliver(name, payload)
//   };

const listeners = new Map();

function on(name, fn) {
  if (typeof fn !== 'function') throw new TypeError('host.on needs a function');
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  const entry = (payload) => fn(payload);
  set.add(entry);
  return () => { set.delete(entry); };
}

function deliver(name, payload) {
  const set = listeners.get(name);
  if (!set) return;
  for (const fn of [...set]) {
    try { fn(payload); } catch (error) { console.error(error); }
  }
}

function unwrap(reply) {
  if (reply && reply.ok === true) return reply.result;
  throw new Error(reply && typeof reply.error === 'string' ? reply.error : '程序没有给出答复');
}

// Fire and forget, as the page expects; failures go to the console.
function unanswered(what, sent) {
  sent.then(unwrap).catch((error) => console.warn(`host.${what}:`, error.message));
}

// Web and file addresses go to the host, which decides what it opens.
function openURL(url) {
  const text = String(url);
  if (!/^(?:https?:\/\/|file:)/i.test(text)) {
    console.warn('host.openURL: only web and file addresses can be opened');
    return;
  }
  unanswered('openURL', transport.openURL(text));
}

// The host may give the address relative to the page's own.
async function helpURL() {
  const url = unwrap(await transport.helpURL());
  return url ? new URL(url, location.href).href : '';
}

window.host = Object.freeze({
  call: async (name, ...args) => unwrap(await transport.call(String(name), args)),
  on,
  helpURL,
  openURL,
  quit: () => unanswered('quit', transport.quit()),
});

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => transport.listen(deliver), { once: true });
} else {
  transport.listen(deliver);
}
