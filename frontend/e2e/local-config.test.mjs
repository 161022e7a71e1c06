// veltra-web with a configuration file that cannot be read as one: it starts
// anyway, its calls answer with the store's error, and SIGTERM ends it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, rm, symlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startVeltraWeb } from './harness.mjs';

const cases = [
  ['a FIFO', (file) => promisify(execFile)('mkfifo', [file])],
  ['a link to /dev/zero', (file) => symlink('/dev/zero', file)],
];

for (const [what, make] of cases) {
  test(`a configuration file that is ${what} neither blocks start-up nor shut-down`, async () => {
    const configHome = await mkdtemp(path.join(tmpdir(), 'veltra-config-'));
    const file = path.join(configHome, 'Brackwell', 'config.json');
    await mkdir(path.dirname(file), { recursive: true });
    await make(file);
    const web = await startVeltraWeb({ env: { XDG_CONFIG_HOME: configHome }, startTimeoutMs: 5000 });
    try {
      assert.deepEqual(await web.call('ListClusters'), []);
      await assert.rejects(
        web.call('SaveCluster', { id: '', name: 'n', host: 'h', port: 22, username: 'u', fingerprint: '' }),
        { message: `读取本地配置失败: ${file} 不是普通文件` },
      );
    } finally {
      assert.equal(await web.stop({ timeoutMs: 5000 }), 0, web.stderr());
      await rm(configHome, { recursive: true, force: true });
    }
  });
}
