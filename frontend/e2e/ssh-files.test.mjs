// The user's own OpenSSH files, in Chromium against veltra-web and the local
// test cluster (testing/cluster up): each test gives veltra-web a HOME of its
// own whose .ssh/ it writes first. The cluster form imports a host from
// ~/.ssh/config; the trust dialog says how the server's key compares with
// ~/.ssh/known_hosts. Nothing is ever written into that .ssh/.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFile, mkdir, mkdtemp, readFile, readdir, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { SHOTS, openApp, startVeltraWeb, useChromium, waitNotice } from './harness.mjs';
import { KEY_PLAIN, KEY_USER, MAIN, USER1, saveProfile } from './cluster-fixtures.mjs';

const run = promisify(execFile);
const browser = useChromium();

// Runs the body with veltra-web on a fresh HOME whose .ssh/ holds `files`
// (name → its text, or {copyOf: path}); afterwards .ssh/ must hold exactly
// what it held before.
async function withHome(files, body) {
  const home = await mkdtemp(path.join(tmpdir(), 'veltra-home-'));
  const sshDir = path.join(home, '.ssh');
  await mkdir(sshDir, { mode: 0o700 });
  for (const [name, text] of Object.entries(files)) {
    await mkdir(path.dirname(path.join(sshDir, name)), { recursive: true });
    if (typeof text === 'string') await writeFile(path.join(sshDir, name), text, { mode: 0o600 });
    else await copyFile(text.copyOf, path.join(sshDir, name));
  }
  const before = await snapshot(sshDir);
  const web = await startVeltraWeb({ env: { HOME: home } });
  try {
    await body({ web, home, sshDir });
  } finally {
    assert.equal(await web.stop(), 0, web.stderr());
    try {
      assert.deepEqual(await snapshot(sshDir), before, 'nothing is written into ~/.ssh');
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  }
}

// Every entry below `dir` with a digest of its contents and its modification time.
async function snapshot(dir) {
  const entries = {};
  for (const name of (await readdir(dir, { recursive: true })).sort()) {
    const file = path.join(dir, name);
    const info = await stat(file);
    const digest = info.isFile()
      ? createHash('sha256')
          .update(await readFile(file))
          .digest('hex')
      : null;
    entries[name] = { mtime: info.mtimeMs, mode: info.mode, digest };
  }
  return entries;
}

const trimmed = async (page, selector) => (await page.textContent(selector))?.trim().replace(/\s+/g, ' ');

const formValues = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      ['name', 'host', 'port', 'username', 'identityFile', 'jumpHost'].map((name) => [
        name,
        document.querySelector(`.cluster-form input[name="${name}"]`)?.value ?? null,
      ]),
    ),
  );

describe('import from ~/.ssh/config', () => {
  // An Include (a glob below ~/.ssh) with an entry of every field and a host
  // without a user, an entry for the test cluster, a Match block and
  // wildcard blocks: `Host *` lends its values to the hosts above, and no
  // pattern is listed.
  const config = {
    config: `# the user's own; an Include below a Host line would belong to that block
Include conf.d/*.conf

Host cluster-main
    HostName ${MAIN.host}
    Port ${MAIN.port}
    User ${KEY_USER.username}
    IdentityFile ~/.ssh/cluster_key

Match host *.example.edu exec "true"
    User matched-user
    Port 2200

Host *.example.edu !login.example.edu
    ProxyJump wildcard-hop

Host *
    User fallback-user
    ServerAliveInterval 30
`,
    'conf.d/lab.conf': `Host lab-gpu
    HostName gpu.lab.example.edu
    Port 2022
    User alice
    IdentityFile ~/.ssh/id_lab
    ProxyJump jump@bastion.example.edu:2200,gate.example.edu
Host plain-name
    HostName plain.example.edu
`,
  };

  test('the form lists the hosts, fills every field from one, and a host of the test cluster saves and connects', () =>
    withHome({ ...config, cluster_key: { copyOf: KEY_PLAIN } }, async ({ web, sshDir }) => {
      const { page, errors } = await openApp(browser(), web);
      await page.click('.add-button');
      await page.click('.import-button');
      await page.waitForSelector('.import-host');
      assert.deepEqual(
        (await page.locator('.import-host .host-alias').allTextContents()).map((t) => t.trim()),
        ['lab-gpu', 'plain-name', 'cluster-main'],
      );
      assert.deepEqual(
        (await page.locator('.import-host .host-detail').allTextContents()).map((t) => t.trim().replace(/\s+/g, ' ')),
        [
          `alice@gpu.lab.example.edu:2022 · 经 jump@bastion.example.edu:2200,gate.example.edu · ${sshDir}/id_lab`,
          'fallback-user@plain.example.edu:22',
          `${KEY_USER.username}@${MAIN.host}:${MAIN.port} · ${sshDir}/cluster_key`,
        ],
      );
      for (const width of [820, 1280, 1920]) {
        await page.setViewportSize({ width, height: 860 });
        await page.screenshot({ path: `${SHOTS}/ssh-config-import-${width}.png` });
      }

      await page.click('.import-host:has-text("lab-gpu")');
      await page.waitForSelector('.ssh-import', { state: 'detached' });
      assert.deepEqual(await formValues(page), {
        name: 'lab-gpu',
        host: 'gpu.lab.example.edu',
        port: '2022',
        username: 'alice',
        identityFile: `${sshDir}/id_lab`,
        jumpHost: 'jump@bastion.example.edu:2200,gate.example.edu',
      });
      assert.equal(
        await page.isChecked('input[name="authMethod"][value="publicKey"]'),
        true,
        'a host with a key logs in with it',
      );

      // Another host replaces every field but a name already there.
      await page.fill('input[name="name"]', '');
      await page.click('.import-button');
      await page.click('.import-host:has-text("cluster-main")');
      assert.deepEqual(await formValues(page), {
        name: 'cluster-main',
        host: MAIN.host,
        port: String(MAIN.port),
        username: KEY_USER.username,
        identityFile: `${sshDir}/cluster_key`,
        jumpHost: '',
      });
      await page.click('.save-button');
      await waitNotice(page, 'success', /^集群配置已保存$/);
      const [saved] = await web.call('ListClusters');
      assert.deepEqual(
        { ...saved, id: '' },
        {
          id: '',
          name: 'cluster-main',
          authType: 'free',
          authMethod: 'publicKey',
          host: MAIN.host,
          port: MAIN.port,
          username: KEY_USER.username,
          identityFile: `${sshDir}/cluster_key`,
        },
      );

      await page.click('.connect-button');
      await page.waitForSelector('.trust-dialog', { timeout: 15000 });
      await page.click('.trust-confirm');
      await waitNotice(page, 'success', /^已连接 · /);
      assert.equal(await web.call('IsConnected', saved.id), true);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('without ~/.ssh/config the import says there is nothing to import', () =>
    withHome({}, async ({ web }) => {
      const { page, errors } = await openApp(browser(), web);
      await page.click('.add-button');
      await page.click('.import-button');
      await page.waitForSelector('.ssh-import .import-note:not(:has-text("正在读取"))');
      assert.equal(await trimmed(page, '.ssh-import .import-note'), '~/.ssh/config 中没有可导入的主机。');
      assert.deepEqual(errors, []);
      await page.close();
    }));
});

describe('the trust dialog and ~/.ssh/known_hosts', () => {
  // The main server's host keys as known_hosts lines ("[host]:port type key").
  async function scannedKeys() {
    const { stdout } = await run('ssh-keyscan', ['-p', String(MAIN.port), MAIN.host], { encoding: 'utf8' });
    return stdout.split('\n').filter((line) => line && !line.startsWith('#'));
  }

  async function fingerprintOf(line) {
    const dir = await mkdtemp(path.join(tmpdir(), 'veltra-key-'));
    try {
      await writeFile(path.join(dir, 'k'), `${line}\n`);
      const { stdout } = await run('ssh-keygen', ['-lf', path.join(dir, 'k')], { encoding: 'utf8' });
      return stdout.split(' ')[1];
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  }

  // known_hosts text whose names are hashed by ssh-keygen -H (in a scratch directory).
  async function hashed(text) {
    const dir = await mkdtemp(path.join(tmpdir(), 'veltra-known-'));
    try {
      await writeFile(path.join(dir, 'known_hosts'), text);
      await run('ssh-keygen', ['-H', '-f', path.join(dir, 'known_hosts')]);
      return await readFile(path.join(dir, 'known_hosts'), 'utf8');
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  }

  // A fresh key of the given type, as the key part of a known_hosts line.
  async function otherKey(type) {
    const dir = await mkdtemp(path.join(tmpdir(), 'veltra-key-'));
    try {
      const kind = { 'ssh-ed25519': 'ed25519', 'ssh-rsa': 'rsa', 'ecdsa-sha2-nistp256': 'ecdsa' }[type];
      assert.ok(kind, `no key type for ${type}`);
      await run('ssh-keygen', ['-q', '-t', kind, '-N', '', '-f', path.join(dir, 'k')]);
      return (await readFile(path.join(dir, 'k.pub'), 'utf8')).split(' ').slice(0, 2).join(' ');
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  }

  // The key the client is offered: the dialog of a HOME without known_hosts shows its fingerprint.
  let offered;
  async function offeredKey() {
    if (offered) return offered;
    const lines = await scannedKeys();
    let shown;
    await withHome({}, async ({ web }) => {
      await saveProfile(web, '主集群', MAIN, USER1);
      shown = (
        await web.call('ConnectCluster', {
          clusterId: (await web.call('ListClusters'))[0].id,
          password: USER1.password,
          acceptNewHostKey: false,
        })
      ).fingerprint;
    });
    for (const line of lines) {
      if ((await fingerprintOf(line)) === shown) {
        const [name, type] = line.split(' ');
        offered = { line, name, type, fingerprint: shown };
        return offered;
      }
    }
    assert.fail(`no scanned key has the fingerprint ${shown}`);
  }

  const ORDINARY = `这是第一次连接 ${MAIN.host}:${MAIN.port}。请核对下面的主机指纹，确认它属于你的集群。`;
  const MATCH = '该指纹与你的 OpenSSH（~/.ssh/known_hosts）已信任的主机密钥一致。';
  const MISMATCH =
    '警告：该指纹与你的 ~/.ssh/known_hosts 中记录的主机密钥不同。服务器可能更换了密钥，也可能有人冒充它。除非你确认密钥已更换，否则请取消。';

  // Types the password, connects and waits for the dialog; resolves with its texts.
  async function trustDialogTexts(page) {
    await page.fill('.password-input', USER1.password);
    await page.click('.connect-button');
    await page.waitForSelector('.trust-dialog', { timeout: 15000 });
    return {
      paragraphs: (await page.locator('.trust-dialog .modal-body p').allTextContents()).map((t) =>
        t.trim().replace(/\s+/g, ' '),
      ),
      fingerprint: await trimmed(page, '.trust-dialog .fingerprint'),
    };
  }

  const warning = '确认后会将指纹保存在本机。以后如果服务器指纹发生变化，客户端会拒绝连接。';

  for (const [name, knownHosts, expected] of [
    ['a plain entry with the key', async (key) => `${key.line}\n`, MATCH],
    ['a hashed entry with the key', async (key) => hashed(`${key.line}\n`), MATCH],
    // Entries for other hosts and of other key types change nothing.
    [
      'only other hosts, and the host with other key types',
      async (key) =>
        `${key.line.replace(key.name, '[127.0.0.1]:2299')}\n` +
        (await scannedKeys()).filter((line) => line.split(' ')[1] !== key.type).join('\n') +
        '\n',
      null,
    ],
  ]) {
    test(`${name}: ${expected ? 'the dialog says the key matches' : 'the ordinary text'}; trusting connects`, async () => {
      const key = await offeredKey();
      const text = await knownHosts(key);
      await withHome({ known_hosts: text }, async ({ web }) => {
        const profile = await saveProfile(web, '主集群', MAIN, USER1);
        const { page, errors } = await openApp(browser(), web);
        const shown = await trustDialogTexts(page);
        assert.equal(shown.fingerprint, key.fingerprint);
        assert.deepEqual(shown.paragraphs, [ORDINARY, ...(expected ? [expected] : []), warning]);
        assert.equal(await page.locator('.known-hosts-mismatch').count(), 0);
        await page.screenshot({ path: `${SHOTS}/trust-known-hosts-${expected ? 'match' : 'absent'}.png` });
        await page.click('.trust-confirm');
        await waitNotice(page, 'success', /^已连接 · /);
        assert.equal(await web.call('IsConnected', profile.id), true);
        assert.deepEqual(errors, []);
        await page.close();
      });
    });
  }

  test('another key of the same type for the host: the dialog warns of the mismatch; cancelling trusts nothing', async () => {
    const key = await offeredKey();
    // Plain and hashed, beside the host's keys of other types.
    const text =
      `${key.name} ${await otherKey(key.type)}\n` +
      (await hashed(`${key.name} ${await otherKey(key.type)}\n`)) +
      (await scannedKeys()).filter((line) => line.split(' ')[1] !== key.type).join('\n') +
      '\n';
    await withHome({ known_hosts: text }, async ({ web }) => {
      const profile = await saveProfile(web, '主集群', MAIN, USER1);
      const { page, errors } = await openApp(browser(), web);
      const shown = await trustDialogTexts(page);
      assert.equal(shown.fingerprint, key.fingerprint);
      assert.deepEqual(shown.paragraphs, [ORDINARY, MISMATCH, warning]);
      assert.equal(await page.getAttribute('.known-hosts-mismatch', 'role'), 'alert');
      assert.equal(await page.locator('.known-hosts-match').count(), 0);
      for (const width of [820, 1280, 1920]) {
        await page.setViewportSize({ width, height: 860 });
        await page.screenshot({ path: `${SHOTS}/trust-known-hosts-mismatch-${width}.png` });
      }
      await page.click('.trust-dialog button:has-text("取消")');
      await page.waitForSelector('.trust-dialog', { state: 'detached' });
      assert.equal(await web.call('IsConnected', profile.id), false);
      assert.equal((await web.call('ListClusters'))[0].fingerprint ?? '', '', 'nothing is trusted');
      assert.deepEqual(errors, []);
      await page.close();
    });
  });
});
