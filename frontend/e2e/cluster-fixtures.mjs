// What the browser tests share about the local test cluster
// (testing/cluster up): its servers and users, one veltra-web per test, and
// profiles saved and connected through the back end.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startVeltraWeb } from './harness.mjs';

// testing/cluster up writes the cluster's facts into its env file, one
// KEY=VALUE a line; the value is the rest of the line.
function readClusterEnv() {
  const file = path.join(process.env.VELTRA_CLUSTER_DIR || '/var/tmp/veltra-test-cluster', 'env');
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (error) {
    throw new Error(`cannot read the test cluster's ${file} (run testing/cluster up): ${error.message}`, {
      cause: error,
    });
  }
  const env = new Map();
  for (const line of text.split('\n')) {
    const equals = line.indexOf('=');
    if (equals > 0) env.set(line.slice(0, equals), line.slice(equals + 1));
  }
  const get = (key) => {
    if (!env.has(key)) throw new Error(`the test cluster's ${file} has no ${key} (run testing/cluster up)`);
    return env.get(key);
  };
  return get;
}

const clusterEnv = readClusterEnv();
const users = clusterEnv('TEST_USERS').split(',');

function server(portKey) {
  return { host: clusterEnv('SSH_HOST'), port: Number(clusterEnv(portKey)) };
}

function testUser(username) {
  assert.ok(users.includes(username), `${username} is not among the test cluster's users`);
  return { username, password: clusterEnv(`TEST_PASSWORD_${username}`) };
}

export const MAIN = server('SSH_PORT');
// The server whose host key the tests rotate.
export const ROTATE = server('SSH_ROTATE_PORT');
export const USER1 = testUser('veltra1');
// A password with a blank in it.
export const USER2 = testUser('veltra2');
// sacct is not on its PATH.
export const NOSACCT = testUser('nosacct');
// Its lfs prints ~/lfs-quota; nobody else runs jobs as this user.
export const LUSTRE = testUser('lustre');
// Slurm's ClusterName of the test cluster.
export const CLUSTER_NAME = clusterEnv('SLURM_CLUSTER_NAME');

// Logins beyond a password (testing/README.md). A user who logs in only with
// a key: KEY_PLAIN (no passphrase), KEY_ENCRYPTED (KEY_PASSPHRASE, which has a
// blank) or the agent's key at AGENT_SOCK.
export const KEY_USER = testUser(clusterEnv('SSH_KEY_USER'));
export const KEY_PLAIN = clusterEnv('SSH_KEY_PLAIN');
export const KEY_ENCRYPTED = clusterEnv('SSH_KEY_ENCRYPTED');
export const KEY_PASSPHRASE = clusterEnv('SSH_KEY_PASSPHRASE');
export const AGENT_SOCK = clusterEnv('SSH_AGENT_SOCK');
// Asked the password, then a one-time code (nextOneTimeCode).
export const OTP_USER = testUser(clusterEnv('SSH_OTP_USER'));
// Asked a key (KEY_PLAIN), then the password.
export const KEYKBD_USER = testUser(clusterEnv('SSH_KEYKBD_USER'));

function hop(name) {
  return { host: clusterEnv(`SSH_${name}_HOST`), port: Number(clusterEnv(`SSH_${name}_PORT`)) };
}
// A jump host; a second one reached only through the first; a login node
// reached only through either.
export const JUMP1 = hop('JUMP1');
export const JUMP2 = hop('JUMP2');
export const BEHIND = hop('BEHIND');

// A one-time code for OTP_USER that no login has used: the server refuses a
// code it accepted before, and those of earlier 30-second steps.
export function nextOneTimeCode() {
  return execFileSync(clusterEnv('SSH_OTP_NEXT_CODE'), { encoding: 'utf8' }).trim();
}

// Runs a shell command line as a test user on this machine, where the test
// cluster runs (the tests run as root); `input` goes to its standard input.
export function runAsUser(user, command, input = '') {
  return execFileSync('runuser', ['-u', user.username, '--', 'sh', '-c', `cd && ${command}`], {
    input,
    encoding: 'utf8',
  });
}

// Runs a test body with its own veltra-web (and so its own stored profiles).
// Options as startVeltraWeb's, before the body: withWeb({ scriptedDialogs: true }, body).
export async function withWeb(...args) {
  const body = args.pop();
  const web = await startVeltraWeb(args[0]);
  try {
    await body(web);
  } finally {
    assert.equal(await web.stop(), 0, web.stderr());
  }
}

// Saves a profile; `login` adds its authMethod, identityFile or jumpHost.
export function saveProfile(web, name, server, user, login = {}) {
  return web.call('SaveCluster', {
    id: '',
    name,
    host: server.host,
    port: server.port,
    username: user.username,
    fingerprint: '',
    ...login,
  });
}

// Saves a profile on the main server and connects it through the back end, trusting the host key.
export async function connectedProfile(web, name, user) {
  const profile = await saveProfile(web, name, MAIN, user);
  await connectDirectly(web, profile.id, user.password);
  return profile;
}

// Connects through the back end the way the trust dialog does; returns the trusted fingerprint.
export async function connectDirectly(web, id, password) {
  const first = await web.call('ConnectCluster', { clusterId: id, password, acceptNewHostKey: false });
  assert.equal(first.needsTrust, true);
  const second = await web.call('ConnectCluster', {
    clusterId: id,
    password,
    acceptNewHostKey: true,
    fingerprint: first.fingerprint,
  });
  assert.equal(second.success, true, second.message);
  return first.fingerprint;
}

// Runs a command line on the main server as a test user through OpenSSH's
// own client, with `input` on its standard input; resolves with its output.
// The password travels in the environment (sshpass -e), never on a command line.
export function runRemote(user, command, input = '') {
  return new Promise((resolve, reject) => {
    const child = spawn(
      'sshpass',
      [
        '-e',
        'ssh',
        '-p',
        String(MAIN.port),
        '-o',
        'StrictHostKeyChecking=no',
        '-o',
        'UserKnownHostsFile=/dev/null',
        '-o',
        'LogLevel=ERROR',
        '-o',
        'PubkeyAuthentication=no',
        `${user.username}@${MAIN.host}`,
        command,
      ],
      { env: { ...process.env, SSHPASS: user.password }, stdio: ['pipe', 'pipe', 'pipe'] },
    );
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (text) => {
      stdout += text;
    });
    child.stderr.setEncoding('utf8').on('data', (text) => {
      stderr += text;
    });
    child.once('error', reject);
    child.once('close', (code) => {
      if (code === 0) resolve(stdout);
      else reject(new Error(`ssh ${command} exited with ${code}: ${stderr.trim()}`));
    });
    child.stdin.end(input);
  });
}

// Starts tcp-relay.mjs in front of a server; resolves with its port and
// stall()/resume()/close(). A stalled relay keeps its sockets open and passes
// nothing on, as a link that freezes.
export async function startRelay(server) {
  const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'tcp-relay.mjs');
  const child = spawn(process.execPath, [script, String(server.port)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.stdout.setEncoding('utf8').once('data', (text) => resolve(Number(text.trim())));
  });
  return {
    port,
    stall: () => child.kill('SIGSTOP'),
    resume: () => child.kill('SIGCONT'),
    close: () => {
      child.kill('SIGCONT');
      child.kill('SIGKILL');
    },
  };
}
