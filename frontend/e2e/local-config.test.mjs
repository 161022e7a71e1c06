// veltra-web with a configuration file that cannot be read as one: it starts
// anyway, its calls answer with the store's error, the cluster settings page
// shows that error, and SIGTERM ends it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { SHOTS, openApp, startVeltraWeb, useChromium } from './harness.mjs';

const browser = useChromium();

// A configuration directory whose config.json `make` creates; removed after `body`.
async function withConfigFile(make, body) {
  const configHome = await mkdtemp(path.join(tmpdir(), 'veltra-config-'));
  const file = path.join(configHome, 'Brackwell', 'config.json');
  await mkdir(path.dirname(file), { recursive: true });
  await make(file);
  const web = await startVeltraWeb({ env: { XDG_CONFIG_HOME: configHome }, startTimeoutMs: 5000 });
  try {
    await body(web, file);
  } finally {
    assert.equal(await web.stop({ timeoutMs: 5000 }), 0, web.stderr());
    await rm(configHome, { recursive: true, force: true });
  }
}

const cases = [
  ['a FIFO', (file) => promisify(execFile)('mkfifo', [file])],
  ['a link to /dev/zero', (file) => symlink('/dev/zero', file)],
];

for (const [what, make] of cases) {
  test(`a configuration file that is ${what} neither blocks start-up nor shut-down`, () =>
    withConfigFile(make, async (web, file) => {
      assert.deepEqual(await web.call('ListClusters'), []);
      const why = `读取本地配置失败: ${file}: 不是普通文件`;
      assert.equal(await web.call('GetLocalConfigError'), why);
      await assert.rejects(
        web.call('SaveCluster', { id: '', name: 'n', host: 'h', port: 22, username: 'u', fingerprint: '' }),
        { message: why },
      );
    }));
}

test('a damaged configuration file: the settings page says what is wrong and where, and a save leaves the file alone', () => {
  const damaged = '{"clusters": [{"id": "a", "name": "甲"}';
  return withConfigFile(
    (file) => writeFile(file, damaged),
    async (web, file) => {
      const why = `读取本地配置失败: ${file}: 不是有效的 JSON（第 1 行第 39 列）`;
      const { page, errors } = await openApp(browser(), web);
      await page.waitForSelector('.store-error');
      assert.equal(await page.textContent('.app-frame h1'), '集群设置');
      assert.equal((await page.textContent('.store-error h3')).trim(), '本地配置不可用');
      assert.equal((await page.textContent('.store-error-text')).trim(), why);
      assert.match(await page.textContent('.store-error-hint'), /不会被读取或保存.*重新启动客户端/);
      assert.equal(await page.locator('text=还没有保存集群').count(), 0);
      await page.screenshot({ path: `${SHOTS}/local-config-damaged.png` });

      await page.click('.add-button');
      await page.fill('input[name="name"]', '乙');
      await page.fill('input[name="host"]', '127.0.0.1');
      await page.fill('input[name="username"]', 'u');
      await page.click('.save-button');
      await page.waitForSelector('.notice.error');
      assert.equal((await page.textContent('.notice.error .notice-text')).trim(), why);
      assert.equal(await readFile(file, 'utf8'), damaged);
      assert.deepEqual(errors, []);
      await page.close();
    },
  );
});
