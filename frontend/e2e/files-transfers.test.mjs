// Real transfers from the file page in Chromium: veltra-web's scripted dialogs
// answer the save, open and replace dialogs, the test cluster (testing/cluster
// up) takes and gives the files, and the transfer panel shows each status.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { SHOTS, openApp, startVeltraWeb, useChromium, waitNotice } from './harness.mjs';
import { USER2, connectedProfile } from './cluster-fixtures.mjs';
import { openPageByNav } from './jobs-fixtures.mjs';
import { HOME, SIZES, fileRow as row, makeFileTree, waitPath } from './files-fixtures.mjs';

const run = promisify(execFile);
const browser = useChromium();
const panel = '.transfer-panel';
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const asUser = (script) => run('runuser', ['-u', USER2.username, '--', 'sh', '-euc', `cd "$HOME"\n${script}`]);

// The dialogs veltra-web announced, as the page's event stream received them.
async function dialogsShown(page) {
  return page.evaluate(() => window.__dialogs ?? []);
}

// veltra-web connected as USER2 with the files page open in a fresh tree,
// after `script` ran inside it, and a local folder to transfer with.
async function onFilesPage(profileName, script, body) {
  const web = await startVeltraWeb({ scriptedDialogs: true });
  const tree = await makeFileTree(USER2);
  const local = await mkdtemp(path.join(tmpdir(), 'veltra-transfers-'));
  try {
    const dir = `${HOME}/${tree.name}`;
    await asUser(`cd ${tree.name} && ${script}`);
    const profile = await connectedProfile(web, profileName, USER2);
    const app = await openApp(browser(), web);
    await app.page.evaluate(() => {
      window.__dialogs = [];
      window.host.on('host:dialog', (d) => window.__dialogs.push(d));
    });
    await openPageByNav(app.page, 'files');
    await waitPath(app.page, HOME);
    await app.page.dblclick(row(tree.name));
    await waitPath(app.page, dir);
    await body({ ...app, web, tree, local, dir, profile });
    assert.deepEqual(app.errors, []);
    await app.page.close();
  } finally {
    await rm(local, { recursive: true, force: true });
    await tree.remove();
    assert.equal(await web.stop(), 0, web.stderr());
  }
}

describe('file page transfers', () => {
  test('download, upload with replacing, cancel and a failure, through the panel', () =>
    onFilesPage(
      '传输集群',
      "printf 'remote text' > b.txt && chmod 600 b.txt && truncate -s 8G huge.bin && mkdir locked && chmod 555 locked",
      async ({ page, of, web, local, dir, profile, tree }) => {
        // Download: the save dialog offers the file's name; the file arrives whole.
        const saved = path.join(local, 'saved b.txt');
        await web.queueDialogAnswers(saved);
        await page.click(`${row('b.txt')} .download-button`);
        await page.waitForSelector(`${panel}.status-completed`);
        await waitNotice(page, 'success', /^下载完成$/);
        assert.equal(await readFile(saved, 'utf8'), 'remote text');
        assert.equal(await page.textContent(`${panel} .transfer-file`), 'b.txt');
        assert.equal(await page.textContent(`${panel} .transfer-percent`), '100.0%');
        assert.equal(await page.textContent(`${panel} .transfer-verified`), '已校验');
        await page.screenshot({ path: `${SHOTS}/files-real-download-completed-1280.png` });
        await page.click(`${panel} .transfer-hide`);
        assert.deepEqual(
          (await dialogsShown(page)).map((d) => [d.kind, d.title, d.defaultFileName]),
          [['save', '保存下载文件', 'b.txt']],
        );

        // Upload over the private b.txt: asked first, then replaced, still private.
        const source = path.join(local, 'b.txt');
        const bytes = Buffer.alloc(3 << 20, 7);
        await writeFile(source, bytes);
        await web.queueDialogAnswers(source, '替换');
        await page.click('.files-page .upload-button');
        await page.waitForSelector(`${panel}.status-completed`);
        await waitNotice(page, 'success', /^上传完成$/);
        assert.equal(await page.getAttribute(`${panel} .transfer-arrow`, 'data-direction'), 'upload');
        assert.equal(await page.textContent(`${panel} .transfer-verified`), '已校验');
        await page.click(`${panel} .transfer-hide`);
        const question = (await dialogsShown(page)).at(-1);
        assert.deepEqual(
          [question.kind, question.title, question.message],
          ['question', '文件已存在', '“b.txt”已经存在，是否替换？'],
        );
        const { stdout } = await asUser(`cd ${tree.name} && stat -c %a b.txt && sha256sum < b.txt`);
        assert.deepEqual(stdout.split(/\s+/).slice(0, 2), ['600', sha256(bytes)]);
        await page.waitForFunction(
          () =>
            document.querySelector('.file-table tr[data-name="b.txt"] td.size-cell')?.textContent.trim() === '3.0 MB',
        );

        // A long download runs (shown at three widths), then is cancelled from the panel.
        await web.queueDialogAnswers(path.join(local, 'huge.bin'));
        await page.click(`${row('huge.bin')} .download-button`);
        await page.waitForFunction(() =>
          document.querySelector('.transfer-panel .transfer-line')?.textContent.startsWith('传输中'),
        );
        for (const size of SIZES) {
          await page.setViewportSize(size);
          await page.screenshot({ path: `${SHOTS}/files-real-download-running-${size.width}.png` });
        }
        await page.setViewportSize({ width: 1280, height: 800 });
        await page.click(`${panel} .transfer-cancel`);
        await page.waitForSelector(`${panel}.status-cancelled`);
        assert.match(await page.textContent(`${panel} .transfer-line`), /^下载已取消，临时文件已清理 · /);
        await page.screenshot({ path: `${SHOTS}/files-real-download-cancelled-1280.png` });
        await page.click(`${panel} .transfer-hide`);
        assert.equal(of('CancelTransfer').length, 1);
        // The temporary file goes right after the final event.
        const deadline = Date.now() + 10000;
        while ((await readdir(local)).length > 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
        assert.deepEqual((await readdir(local)).sort(), ['b.txt', 'saved b.txt']);

        // A directory the user cannot write: scp's own words.
        await page.dblclick(row('locked'));
        await waitPath(page, `${dir}/locked`);
        await web.queueDialogAnswers(source);
        await page.click('.files-page .upload-button');
        await page.waitForSelector(`${panel}.status-failed`);
        await waitNotice(page, 'error', /^scp: .*\/locked\/\.corvane-upload-[0-9a-f]{16}\.part: Permission denied$/);
        await page.screenshot({ path: `${SHOTS}/files-real-upload-failed-1280.png` });

        assert.deepEqual(
          of('StartUpload').map((args) => args[0]),
          [profile.id, profile.id],
        );
      },
    ));

  test('a second and third upload wait their turn; one cancelled while waiting never starts; finished ones stay until dismissed', () =>
    // Sparse: the download runs until it is cancelled, however fast the machine.
    onFilesPage('队列集群', 'truncate -s 64G huge.bin', async ({ page, web, local, tree }) => {
      const rowOf = (name) => `${panel} .transfer-row:has(.transfer-file[title="${name}"])`;
      const statusOf = (name) =>
        page.$eval(rowOf(name), (el) => [...el.classList].find((c) => c.startsWith('status-')));

      await web.queueDialogAnswers(path.join(local, 'huge.bin'));
      await page.click(`${row('huge.bin')} .download-button`);
      await page.waitForSelector(`${rowOf('huge.bin')}.status-running`);
      for (const name of ['first.txt', 'second.txt']) {
        await writeFile(path.join(local, name), `${name} bytes`);
        await web.queueDialogAnswers(path.join(local, name));
        await page.click('.files-page .upload-button');
        await page.waitForSelector(`${rowOf(name)}.status-queued`);
      }
      // The one under way, then the two waiting in their order.
      assert.deepEqual(await page.$$eval(`${panel} .transfer-file`, (els) => els.map((e) => e.textContent)), [
        'huge.bin',
        'first.txt',
        'second.txt',
      ]);
      assert.equal(await page.textContent(`${rowOf('first.txt')} .transfer-line`), '等待中 · 15 B');
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.screenshot({ path: `${SHOTS}/files-transfer-queue-${size.width}.png` });
      }
      await page.setViewportSize({ width: 1280, height: 800 });

      // Cancelled while waiting: it ends at once; the others keep their places.
      await page.click(`${rowOf('first.txt')} .transfer-cancel`);
      await page.waitForSelector(`${rowOf('first.txt')}.status-cancelled`);
      assert.equal(await statusOf('huge.bin'), 'status-running');
      assert.equal(await statusOf('second.txt'), 'status-queued');

      // The running one cancelled: the next waiting one runs and is verified.
      await page.click(`${rowOf('huge.bin')} .transfer-cancel`);
      await page.waitForSelector(`${rowOf('second.txt')}.status-completed`);
      assert.equal(await page.textContent(`${rowOf('second.txt')} .transfer-verified`), '已校验');
      const { stdout } = await asUser(`cd ${tree.name} && ls -A | grep -e first -e second -e corvane || true`);
      assert.equal(stdout, 'second.txt\n');
      await page.screenshot({ path: `${SHOTS}/files-transfer-queue-ended-1280.png` });

      // "×" dismisses one; "清除已完成" the rest, and the panel goes.
      await page.click(`${rowOf('first.txt')} .transfer-hide`);
      await page.waitForSelector(rowOf('first.txt'), { state: 'detached' });
      assert.equal(await page.$$eval(`${panel} .transfer-row`, (els) => els.length), 2);
      await page.click(`${panel} .transfer-clear`);
      await page.waitForSelector(panel, { state: 'detached' });
    }));
});
