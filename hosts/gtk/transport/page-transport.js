// The desktop window's transport for the page bridge. Every request is one
// JSON message to the window's "veltra" handler, answered with the JSON text
// of the reply envelope; a call carries its arguments as JSON text. Events
// come in batches of [name, payload] through window.__veltraHostDeliver once
// the page has said it is ready (DOMContentLoaded, after the page's scripts
// have registered their listeners).
const transport = (() => {
  const handler = window.webkit.messageHandlers.veltra;
  const send = async (message) => JSON.parse(await handler.postMessage(JSON.stringify(message)));

  return {
    call: (name, args) => send({ kind: 'call', name, args: JSON.stringify(args) }),
    helpURL: () => send({ kind: 'helpURL' }),
    openURL: (url) => send({ kind: 'openURL', url }),
    quit: () => send({ kind: 'quit' }),
    listen(deliver) {
      Object.defineProperty(window, '__veltraHostDeliver', {
        value(batch) {
          for (const [name, payload] of batch) deliver(name, payload);
        },
      });
      send({ kind: 'ready' }).catch(() => {});
    },
  };
})();
