// The loopback host's bridge: who it refuses, and that calls and events
// travel both ways, from node and from the page in Chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { startVeltraWeb, useChromium, useVeltraWeb } from './harness.mjs';

// A raw request, so that Host and Origin can be anything.
function rawRequest(web, { method = 'GET', path = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(
      {
        host: '127.0.0.1',
        port: web.port,
        method,
        path,
        headers: { Host: `127.0.0.1:${web.port}`, ...headers },
        agent: false,
      },
      (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => {
          text += chunk;
        });
        response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, text }));
      },
    );
    request.on('error', reject);
    request.end(body);
  });
}

// Opens the event stream and collects events until `until` returns true;
// `opened` settles once the stream's head has arrived (the host sends it
// after subscribing).
function collectEvents(web, until, timeoutMs = 5000) {
  let opened;
  const collected = new Promise((resolve, reject) => {
    const events = [];
    const request = http.get(
      {
        host: '127.0.0.1',
        port: web.port,
        path: '/api/events',
        headers: { Authorization: `Bearer ${web.token}` },
        agent: false,
      },
      (response) => {
        opened();
        if (response.statusCode !== 200) reject(new Error(`events: HTTP ${response.statusCode}`));
        let buffer = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => {
          buffer += chunk;
          let end;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            const block = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            const name = /^event: (.*)$/m.exec(block)?.[1];
            const data = /^data: (.*)$/m.exec(block)?.[1];
            if (name && data !== undefined) events.push([name, JSON.parse(data)]);
          }
          if (until(events)) {
            clearTimeout(timer);
            request.destroy();
            resolve(events);
          }
        });
      },
    );
    const timer = setTimeout(() => {
      request.destroy();
      reject(new Error(`events so far: ${JSON.stringify(events)}`));
    }, timeoutMs);
    request.on('error', (error) => {
      if (!until(events)) reject(error);
    });
  });
  collected.opened = new Promise((resolve) => {
    opened = resolve;
  });
  return collected;
}

describe('veltra-web bridge', () => {
  let web;
  before(async () => {
    web = await startVeltraWeb({ scriptedDialogs: true });
  });
  after(async () => {
    assert.equal(await web.stop(), 0, web.stderr());
  });

  test('refuses a missing or wrong token, a foreign Host, a foreign Origin and any preflight', async () => {
    const call = { method: 'POST', path: '/api/call/ListClusters', body: '[]' };
    const good = { Authorization: `Bearer ${web.token}` };
    const wrongToken = web.token.slice(0, -1) + (web.token.endsWith('0') ? '1' : '0');
    const cases = [
      ['no token', { ...call, headers: {} }],
      ['wrong token', { ...call, headers: { Authorization: `Bearer ${wrongToken}` } }],
      ['token without scheme', { ...call, headers: { Authorization: web.token } }],
      ['token in the query', { ...call, path: `/api/call/ListClusters?token=${web.token}`, headers: {} }],
      ['foreign Host', { ...call, headers: { ...good, Host: `attacker.test:${web.port}` } }],
      ['Host with another port', { ...call, headers: { ...good, Host: `127.0.0.1:${web.port + 1}` } }],
      ['foreign Origin', { ...call, headers: { ...good, Origin: 'http://attacker.test' } }],
      ['null Origin', { ...call, headers: { ...good, Origin: 'null' } }],
      ['Origin on another port', { ...call, headers: { ...good, Origin: `http://127.0.0.1:${web.port + 1}` } }],
      ['events without token', { path: '/api/events', headers: {} }],
      ['page from a foreign Host', { path: '/', headers: { Host: `attacker.test:${web.port}` } }],
      [
        'preflight',
        {
          method: 'OPTIONS',
          path: '/api/call/ListClusters',
          headers: { Origin: `http://127.0.0.1:${web.port}`, 'Access-Control-Request-Method': 'POST' },
        },
      ],
    ];
    for (const [name, request] of cases) {
      const response = await rawRequest(web, request);
      assert.equal(response.status, 403, name);
      assert.equal(response.headers['access-control-allow-origin'], undefined, name);
    }
    // The same call with the right token, own Host and own Origin goes through.
    for (const origin of [undefined, `http://127.0.0.1:${web.port}`, `http://localhost:${web.port}`]) {
      const headers = origin ? { ...good, Origin: origin } : good;
      const response = await rawRequest(web, { ...call, headers });
      assert.equal(response.status, 200, origin);
      assert.deepEqual(JSON.parse(response.text), { ok: true, result: [] });
    }
  });

  test('a burst of 1000 calls at once: each is answered or refused as busy, and the page loads after', async () => {
    const headers = { Authorization: `Bearer ${web.token}`, Connection: 'close' };
    const settled = await Promise.allSettled(
      Array.from({ length: 1000 }, () =>
        rawRequest(web, { method: 'POST', path: '/api/call/ListClusters', headers, body: '[]' }),
      ),
    );
    const lost = settled.filter((s) => s.status === 'rejected').map((s) => s.reason.message);
    assert.deepEqual(lost, []);
    const answers = settled.map((s) => s.value);
    const answered = answers.filter((a) => a.status === 200 && a.text === '{"ok":true,"result":[]}');
    const busy = answers.filter((a) => a.status === 503 && JSON.parse(a.text).ok === false);
    assert.ok(answered.length > 0);
    assert.equal(
      answered.length + busy.length,
      1000,
      JSON.stringify(answers.find((a) => a.status !== 200 && a.status !== 503)),
    );
    assert.equal((await rawRequest(web, { path: '/' })).status, 200);
  });

  test('a body over the limit is refused with 413 and the server goes on', async () => {
    const headers = { Authorization: `Bearer ${web.token}` };
    const body = JSON.stringify(['x'.repeat(9 << 20)]);
    const refused = await rawRequest(web, { method: 'POST', path: '/api/call/ListFiles', headers, body });
    assert.equal(refused.status, 413);
    assert.equal(refused.headers.connection, 'close');
    assert.equal(JSON.parse(refused.text).ok, false);
    assert.deepEqual(await web.call('ListClusters'), []);
  });

  test('clients that send one byte a second are closed while the page is served to others', async () => {
    const request =
      `POST /api/call/ListClusters HTTP/1.1\r\nHost: 127.0.0.1:${web.port}\r\n` +
      `Authorization: Bearer ${web.token}\r\nContent-Length: 2\r\n\r\n[]`;
    const started = Date.now();
    const slow = Array.from(
      { length: 8 },
      () =>
        new Promise((resolve) => {
          const socket = net.connect(web.port, '127.0.0.1');
          let sent = 0;
          let received = '';
          const timer = setInterval(() => {
            if (sent < request.length) socket.write(request[sent++]);
          }, 1000);
          socket.setEncoding('utf8');
          socket.on('data', (text) => {
            received += text;
          });
          socket.on('error', () => {});
          socket.on('close', () => {
            clearInterval(timer);
            resolve({ after: Date.now() - started, sent, received });
          });
        }),
    );
    // Meanwhile the page and calls are served at once.
    for (let i = 0; i < 3; i++) {
      const page = await rawRequest(web, { path: '/' });
      assert.equal(page.status, 200);
      assert.deepEqual(await web.call('ListClusters'), []);
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
    for (const ended of await Promise.all(slow)) {
      // Closed by the whole-request limit (5 s), long before the request was whole.
      assert.ok(ended.after < 9000, JSON.stringify(ended));
      assert.ok(ended.sent < request.length, JSON.stringify(ended));
      assert.equal(ended.received, '');
    }
    assert.equal((await rawRequest(web, { path: '/' })).status, 200);
  });

  test('listens on 127.0.0.1 only', async () => {
    // Listening sockets of the machine: "local_address" is hex IP:port, state 0A is LISTEN.
    const listeners = [];
    for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
      const text = await readFile(table, 'utf8').catch(() => '');
      for (const line of text.split('\n').slice(1)) {
        const [, local, , state] = line.trim().split(/\s+/);
        if (state !== '0A' || !local) continue;
        const [address, port] = local.split(':');
        if (parseInt(port, 16) === web.port) listeners.push(`${table}:${address}`);
      }
    }
    assert.deepEqual(listeners, ['/proc/net/tcp:0100007F']);
  });

  test('an unknown operation is 404 and a bad body is 400', async () => {
    const headers = { Authorization: `Bearer ${web.token}` };
    for (const path of ['/api/call/NoSuchOperation', '/api/call/startup', '/api/call/shutdown', '/api/call/']) {
      const response = await rawRequest(web, { method: 'POST', path, headers, body: '[]' });
      assert.equal(response.status, 404, path);
      assert.equal(JSON.parse(response.text).ok, false, path);
    }
    for (const body of ['{}', '"x"', 'not json']) {
      const response = await rawRequest(web, { method: 'POST', path: '/api/call/ListClusters', headers, body });
      assert.equal(response.status, 400, body);
    }
  });

  test('a call round trip: ListClusters gives an empty list', async () => {
    assert.deepEqual(await web.call('ListClusters'), []);
  });

  test('serves the page and its files byte for byte, with their types', async () => {
    const page = await rawRequest(web, { path: '/' });
    assert.equal(page.status, 200);
    assert.match(page.headers['content-type'], /^text\/html/);
    assert.match(page.headers['content-security-policy'], /connect-src 'self'/);
    assert.match(page.text, /<script src="\/page-bridge.js"><\/script>/);

    const bridge = await rawRequest(web, { path: '/page-bridge.js' });
    assert.equal(bridge.status, 200);
    assert.match(bridge.headers['content-type'], /^text\/javascript/);

    const logo = await fetch(`${web.baseUrl}/logo.png`);
    assert.equal(logo.headers.get('content-type'), 'image/png');
    // The page directory that veltra-web was built with (VELTRA_PAGE_DIR of the build).
    const pageDir = process.env.VELTRA_PAGE_DIR || fileURLToPath(new URL('../dist', import.meta.url));
    assert.deepEqual(Buffer.from(await logo.arrayBuffer()), await readFile(`${pageDir}/logo.png`));
    assert.equal((await rawRequest(web, { path: '/no/such/file.js' })).status, 404);
  });

  test('events arrive over Server-Sent Events, in order, with their JSON payloads', async () => {
    const payloads = [{ id: 'a', done: 1 }, { data: '第一行\n第二行' }, null];
    const arrived = collectEvents(web, (events) => events.filter(([name]) => name.startsWith('test:')).length === 3);
    await Promise.race([arrived.opened, arrived]);
    await web.emitEvent('test:first', payloads[0]);
    await web.emitEvent('test:second', payloads[1]);
    await web.emitEvent('test:third', payloads[2]);
    const events = (await arrived).filter(([name]) => name.startsWith('test:'));
    assert.deepEqual(events, [
      ['test:first', payloads[0]],
      ['test:second', payloads[1]],
      ['test:third', payloads[2]],
    ]);
  });
});

describe('window.host in Chromium', () => {
  const browser = useChromium();
  const web = useVeltraWeb({ scriptedDialogs: true });

  test('calls, events, errors and openURL from the page', async () => {
    const page = await browser().newPage();
    await page.goto(web().url);
    await page.waitForFunction(() => typeof window.host?.call === 'function');
    // The token left the address bar but still works for the page.
    assert.equal(new URL(page.url()).hash, '');
    assert.deepEqual(await page.evaluate(() => window.host.call('ListClusters')), []);
    assert.equal(
      await page.evaluate(() =>
        window.host.call('NoSuchOperation').then(
          () => 'resolved',
          (e) => e instanceof Error && e.message,
        ),
      ),
      '未知操作: NoSuchOperation',
    );
    // openURL hands web and file addresses to the host; veltra-web takes http
    // and https only, records them, and the browser opens them in a new tab.
    await page.evaluate(() => {
      window.opened = [];
      window.open = (url) => {
        window.opened.push(url);
      };
      window.host.openURL('file:///etc/passwd');
      window.host.openURL('javascript:alert(1)');
      window.host.openURL('https://help.veltra.invalid/');
    });
    await page.waitForFunction(() => window.opened.length > 0);
    assert.deepEqual(await web().openedURLs(), ['https://help.veltra.invalid/']);
    assert.deepEqual(await page.evaluate(() => window.opened), ['https://help.veltra.invalid/']);

    await page.evaluate(() => {
      window.received = [];
      window.unsubscribe = window.host.on('test:ping', (payload) => window.received.push(payload));
    });
    // The page's event stream may still be connecting: send until it listens.
    for (let i = 0; i < 50; i++) {
      await web().emitEvent('test:ping', { n: i, text: '你好' });
      if (await page.evaluate(() => window.received.length > 0)) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const first = await page.evaluate(() => window.received[0]);
    assert.equal(first.text, '你好');

    // Events come in order: once a later one has arrived, the ping would have too.
    await page.evaluate(() => {
      window.unsubscribe();
      window.received = [];
      window.pongs = 0;
      window.host.on('test:pong', () => {
        window.pongs += 1;
      });
    });
    await web().emitEvent('test:ping', { n: 'after' });
    await web().emitEvent('test:pong', {});
    await page.waitForFunction(() => window.pongs > 0);
    assert.deepEqual(await page.evaluate(() => window.received), []);

    // A reload keeps the token (it was moved to session storage).
    await page.reload();
    await page.waitForFunction(() => typeof window.host?.call === 'function');
    assert.deepEqual(await page.evaluate(() => window.host.call('ListClusters')), []);
  });
});

test('quit from the page ends veltra-web with status 0 after its shutdown', async () => {
  const web = await startVeltraWeb();
  const { status, body } = await web.post('/api/host/quit', null);
  assert.equal(status, 200);
  assert.equal(body.ok, true);
  const { code } = await web.exited;
  assert.equal(code, 0);
  await web.stop();
});

test('without --scripted-dialogs the test endpoints do not exist', async () => {
  const web = await startVeltraWeb();
  try {
    assert.equal((await web.post('/api/test/dialogs', ['x'])).status, 404);
    assert.equal((await web.post('/api/test/emit', { name: 'x' })).status, 404);
  } finally {
    assert.equal(await web.stop(), 0);
  }
});
