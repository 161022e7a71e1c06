// veltra-web's transport for the page bridge. Calls are POST requests to
// /api/call/<name> with the JSON array of arguments; events arrive on one
// Server-Sent-Events stream from /api/events, opened once the document has
// loaded (that is the page-ready signal). Both carry the launch token that
// reaches the page in the address fragment "#token=...".
const transport = (() => {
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

  // The reply envelope, or an error naming the HTTP status when there is none.
  async function post(path, body) {
    const response = await fetch(path, {
      method: 'POST',
      headers: { ...authorization(), 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      cache: 'no-store',
    });
    let reply = null;
    try { reply = await response.json(); } catch (_) { reply = null; }
    if (reply && typeof reply.ok === 'boolean') return reply;
    throw new Error('本机服务没有给出有效答复（HTTP ' + response.status + '）');
  }

  function deliverBlock(block, deliver) {
    let name = 'message';
    const data = [];
    for (const line of block.split('\n')) {
      if (line.startsWith('event:')) name = line.slice(6).trim();
      else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
    }
    if (data.length === 0) return;
    let payload;
    try { payload = JSON.parse(data.join('\n')); } catch (_) { return; }
    deliver(name, payload);
  }

  async function streamEvents(deliver) {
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
              deliverBlock(buffer.slice(0, end), deliver);
              buffer = buffer.slice(end + 2);
            }
          }
        }
      } catch (_) { /* reconnect below */ }
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }

  return {
    call: (name, args) => post('/api/call/' + encodeURIComponent(name), args),
    helpURL: () => post('/api/host/help-url', null),
    // The host checks and records the address; a new browser tab stands in
    // for the system's browser.
    async openURL(url) {
      const reply = await post('/api/host/open-url', { url });
      if (reply.ok) window.open(url, '_blank', 'noopener,noreferrer');
      return reply;
    },
    // Ends veltra-web (its shutdown hook runs), as closing the window ends the desktop client.
    quit: () => post('/api/host/quit', null),
    listen: (deliver) => { streamEvents(deliver); },
  };
})();
