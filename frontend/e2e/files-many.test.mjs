// Folders and several files from the file page in Chromium: veltra-web's
// scripted dialogs pick the local folder and the local files, the test
// cluster gives and takes them, and the conflict dialog answers a target
// that exists.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, readdir, rm, stat, writeFile } from 'node:fs/promises';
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
const dialog = '.transfer-conflict-dialog';
const asUser = (script) => run('runuser', ['-u', USER2.username, '--', 'sh', '-euc', `cd "$HOME"\n${script}`]);

describe('file page: folders and several files', () => {
  test('a folder and ticked rows download, a conflict asks, files and folders upload', async () => {
    const web = await startVeltraWeb({ scriptedDialogs: true });
    const tree = await makeFileTree(USER2);
    const local = await mkdtemp(path.join(tmpdir(), 'veltra-many-'));
    try {
      const dir = `${HOME}/${tree.name}`;
      await asUser(
        `cd ${tree.name} && mkdir -p '结果 集/空' && echo one > '结果 集/a.txt' && echo two > '结果 集/b "2".txt'`,
      );
      const profile = await connectedProfile(web, '多文件集群', USER2);
      const { page, errors, of } = await openApp(browser(), web);
      await openPageByNav(page, 'files');
      await waitPath(page, HOME);
      await page.dblclick(row(tree.name));
      await waitPath(page, dir);

      // The folder's own "下载": the whole folder, its empty folder too.
      await web.queueDialogAnswers({ kind: 'folder', value: local });
      await page.click(`${row('结果 集')} .download-button`);
      await page.waitForSelector(`${panel}.status-completed`);
      await waitNotice(page, 'success', /^下载完成：2 个文件$/);
      assert.equal(await page.textContent(`${panel} .transfer-count`), '2 / 2 个文件');
      // Each file was checked after its copy.
      assert.equal(await page.textContent(`${panel} .transfer-verified`), '已校验');
      assert.equal(await readFile(path.join(local, '结果 集', 'b "2".txt'), 'utf8'), 'two\n');
      assert.ok((await stat(path.join(local, '结果 集', '空'))).isDirectory());
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.screenshot({ path: `${SHOTS}/files-many-folder-download-${size.width}.png` });
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.click(`${panel} .transfer-hide`);

      // Again, with the files there: one question per file, answered in the dialog.
      await writeFile(path.join(local, '结果 集', 'a.txt'), 'local one');
      await writeFile(path.join(local, '结果 集', 'b "2".txt'), 'local two');
      await web.queueDialogAnswers({ kind: 'folder', value: local });
      await page.click(`${row('结果 集')} .download-button`);
      await page.waitForSelector(dialog);
      assert.match(await page.textContent(`${dialog} .conflict-path`), /“结果 集\/a\.txt”已经存在/);
      assert.deepEqual(
        await page.$$eval(`${dialog} .conflict-answer`, (buttons) => buttons.map((b) => b.textContent.trim())),
        ['替换', '跳过', '全部替换', '全部跳过', '取消'],
      );
      assert.match(await page.textContent(`${dialog} .conflict-sides`), /新文件\s*4 B .*已有文件\s*9 B/s);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.screenshot({ path: `${SHOTS}/files-many-conflict-${size.width}.png` });
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.click(`${dialog} [data-answer="替换"]`);
      await page.waitForFunction(() =>
        document.querySelector('.transfer-conflict-dialog .conflict-path')?.textContent.includes('b "2".txt'),
      );
      await page.click(`${dialog} [data-answer="跳过"]`);
      await page.waitForSelector(`${panel}.status-completed`);
      assert.equal(await page.$(dialog), null);
      assert.equal(await readFile(path.join(local, '结果 集', 'a.txt'), 'utf8'), 'one\n');
      assert.equal(await readFile(path.join(local, '结果 集', 'b "2".txt'), 'utf8'), 'local two');
      assert.deepEqual(
        of('AnswerTransferConflict').map((args) => args[1]),
        ['替换', '跳过'],
      );
      await page.click(`${panel} .transfer-hide`);

      // Ticked rows: a folder and a file together, into another folder.
      const ticked = path.join(local, 'ticked');
      await mkdir(ticked);
      await page.check(`${row('docs')} .select-check`);
      await page.check(`${row('b.txt')} .select-check`);
      assert.equal((await page.textContent('.download-selected-button')).trim(), '下载所选（2）');
      await web.queueDialogAnswers({ kind: 'folder', value: ticked });
      await page.click('.download-selected-button');
      await page.waitForFunction(
        () => document.querySelector('.transfer-panel.status-completed .transfer-file')?.textContent === '2 个项目',
      );
      assert.deepEqual((await readdir(ticked)).sort(), ['b.txt', 'docs']);
      assert.ok((await stat(path.join(ticked, 'docs', 'inner'))).isDirectory());
      await page.click(`${panel} .transfer-hide`);

      // Files and folders up, picked in the dialog; the listing then shows them.
      await web.queueDialogAnswers({
        kind: 'openMany',
        value: [path.join(local, '结果 集'), path.join(ticked, 'b.txt')],
      });
      await asUser(`cd ${tree.name} && rm b.txt && rm -r '结果 集'`);
      await page.click('.files-page .upload-many-button');
      await page.waitForSelector(`${panel}.status-completed`);
      await waitNotice(page, 'success', /^上传完成：3 个文件$/);
      await page.waitForSelector(row('结果 集'));
      const { stdout } = await asUser(`cd ${tree.name} && cat b.txt '结果 集/a.txt' && ls -A '结果 集'`);
      assert.equal(stdout, 'hello\none\na.txt\nb "2".txt\n空\n');

      assert.deepEqual(
        of('StartDownloadMany').map((args) => args[0]),
        [profile.id, profile.id, profile.id],
      );
      assert.deepEqual(of('StartUploadMany')[0].slice(2), [null]);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await rm(local, { recursive: true, force: true });
      await tree.remove();
      assert.equal(await web.stop(), 0, web.stderr());
    }
  });
});
