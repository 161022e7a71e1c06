// What the browser tests share about the local test cluster
// (testing/cluster up): its servers and users, one veltra-web per test, and
// profiles saved and connected through the back end.
import assert from 'node:assert/strict';
import { startVeltraWeb } from './harness.mjs';

export const SHOTS = '/tmp/veltra-shots';
export const MAIN = { host: '127.0.0.1', port: 2222 };
export const ROTATE = { host: '127.0.0.1', port: 2224 };
export const USER1 = { username: 'veltra1', password: 'veltra-pass-1' };
export const USER2 = { username: 'veltra2', password: 'veltra pass 2' };

// Runs a test body with its own veltra-web (and so its own stored profiles).
export async function withWeb(body) {
  const web = await startVeltraWeb();
  try {
    await body(web);
  } finally {
    assert.equal(await web.stop(), 0, web.stderr());
  }
}

export function saveProfile(web, name, server, user) {
  return web.call('SaveCluster', { id: '', name, host: server.host, port: server.port, username: user.username, fingerprint: '' });
}

// Connects through the back end the way the trust dialog does; returns the trusted fingerprint.
export async function connectDirectly(web, id, password) {
  const first = await web.call('ConnectCluster', { clusterId: id, password, acceptNewHostKey: false });
  assert.equal(first.needsTrust, true);
  const second = await web.call('ConnectCluster', {
    clusterId: id, password, acceptNewHostKey: true, fingerprint: first.fingerprint,
  });
  assert.equal(second.success, true, second.message);
  return first.fingerprint;
}
