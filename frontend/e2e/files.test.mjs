// The file page in Chromium against veltra-web and the local test cluster
// (testing/cluster up): listing with hidden files and blocked links, new
// directories, deleting, the move dialog with the targets it refuses, and the
// transfer panel driven by "transfer:progress" events.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, openApp, startVeltraWeb, useChromium, waitClusterList, waitNotice } from './harness.mjs';
import { MAIN, USER2, connectDirectly, connectedProfile, saveProfile, withWeb } from './cluster-fixtures.mjs';
import { openPageByNav } from './jobs-fixtures.mjs';
import {
  HOME,
  SIZES,
  addLookAlikeNames,
  fileRow as row,
  lookAlikeContents,
  makeFileTree,
  openFilesAt,
  waitPath,
} from './files-fixtures.mjs';

const browser = useChromium();

// Opens the page connected as the second test user, with a fresh tree in its home.
async function openWithTree(web, run) {
  const tree = await makeFileTree(USER2);
  try {
    const profile = await connectedProfile(web, '文件集群', USER2);
    const app = await openApp(browser(), web);
    await run({ ...app, profile, dir: `${HOME}/${tree.name}`, tree });
    await app.page.close();
  } finally {
    await tree.remove();
  }
}

// Polls a condition of the test's own records (calls seen) for up to 10 s.
async function waitFor(condition, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (!condition()) {
    assert.ok(Date.now() < deadline, 'timed out waiting');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const rowNames = (page) => page.$$eval('.file-table tbody tr', (rows) => rows.map((row) => row.dataset.name));

describe('file page', () => {
  test('the listing: order, sizes, modes, hidden files, blocked links and going up', () =>
    withWeb((web) =>
      openWithTree(web, async ({ page, errors, of, profile, dir }) => {
        await openFilesAt(page, dir);
        assert.deepEqual(await rowNames(page), ['docs', 'docs-link', 'Zeta', 'A.txt', 'b.txt', 'etc-link']);
        // The name cell as its icon's name and its text.
        const cells = (name) =>
          page.$$eval(`${row(name)} td:not(.select-cell)`, (tds) => [
            tds[0]
              .querySelector('svg.entry-icon')
              ?.getAttribute('class')
              .match(/lucide-([a-z-]+)-icon/)?.[1],
            ...tds.slice(0, 4).map((td) => td.textContent.trim()),
          ]);
        const [docsIcon, docsName, docsSize, docsMode, docsTime] = await cells('docs');
        assert.deepEqual([docsIcon, docsName, docsSize, docsMode], ['folder', 'docs', '—', 'drwxr-xr-x']);
        assert.match(docsTime, /^\d{4}\/\d{1,2}\/\d{1,2} \d{2}:\d{2}:\d{2}$/);
        assert.deepEqual((await cells('A.txt')).slice(0, 4), ['file', 'A.txt', '3 KB', '-rw-r--r--']);
        assert.deepEqual((await cells('docs-link')).slice(0, 3), ['folder-symlink', 'docs-link', '—']);
        assert.deepEqual((await cells('etc-link')).slice(0, 4), [
          'file-symlink',
          'etc-link外部软链接，已阻止',
          '4 B',
          'Lrwxrwxrwx',
        ]);
        assert.match(await page.getAttribute(row('etc-link'), 'class'), /\bblocked\b/);
        assert.equal(await page.isDisabled(`${row('etc-link')} .download-button`), true);
        assert.equal(await page.isDisabled(`${row('A.txt')} .download-button`), false);
        assert.equal(await page.isVisible(`${row('docs')} .download-button`), true); // a folder downloads whole
        assert.equal(
          await page.textContent('.files-page .home-note'),
          `仅显示并允许访问 ${HOME} 内的文件；外部软链接不会被跟随。`,
        );

        // A link out of the home is refused before any call; a file does nothing.
        const listed = of('ListFiles').length;
        await page.dblclick(row('etc-link'));
        await waitNotice(page, 'error', /^该软链接指向用户目录之外，客户端已阻止访问$/);
        await page.dblclick(row('b.txt'));
        await page.waitForTimeout(200);
        assert.equal(of('ListFiles').length, listed);
        assert.deepEqual(of('ReadRemoteTextFile'), []);

        // Hidden entries show and hide without a new listing.
        await page.check('.hidden-check');
        assert.deepEqual(await rowNames(page), [
          '.hidden-dir',
          'docs',
          'docs-link',
          'Zeta',
          '.profile-x',
          'A.txt',
          'b.txt',
          'etc-link',
        ]);
        await page.uncheck('.hidden-check');
        assert.deepEqual(await rowNames(page), ['docs', 'docs-link', 'Zeta', 'A.txt', 'b.txt', 'etc-link']);
        assert.equal(of('ListFiles').length, listed);

        // A link to a directory inside the home opens as its real path.
        await page.click(`${row('docs-link')} .open-button`);
        await waitPath(page, `${dir}/docs`);
        assert.deepEqual(await rowNames(page), ['inner']);

        // The page comes back to the directory shown last.
        await openPageByNav(page, 'display');
        const reloaded = page.waitForResponse((response) => response.url().endsWith('/api/call/ListFiles'));
        await openPageByNav(page, 'files');
        await reloaded;
        assert.deepEqual(of('ListFiles').at(-1), [profile.id, `${dir}/docs`]);
        await page.click('.files-page .up-button');
        await waitPath(page, dir);
        await page.click('.files-page .home-button');
        await waitPath(page, HOME);
        assert.equal(await page.isDisabled('.files-page .up-button'), true, 'the home has no parent');
        assert.deepEqual(errors, []);
      }),
    ));
  test('a home that cannot be read the first time offers to read it again', () =>
    withWeb((web) =>
      openWithTree(web, async ({ page, errors }) => {
        await page.route('**/api/call/ListFiles', (route) =>
          route.fulfill({
            status: 200,
            contentType: 'application/json',
            body: JSON.stringify({ ok: false, error: '读取目录失败: 连接超时' }),
          }),
        );
        await openPageByNav(page, 'files');
        await page.waitForSelector('.files-unreadable', { state: 'visible' });
        assert.equal(await waitNotice(page, 'error', /读取目录失败/), '读取目录失败: 连接超时');
        await page.setViewportSize(SIZES[0]);
        await page.screenshot({ path: `${SHOTS}/files-unreadable-820.png` });
        await page.unroute('**/api/call/ListFiles');
        await page.click('.files-unreadable .retry-button');
        await waitPath(page, HOME);
        assert.equal(await page.$('.files-unreadable'), null);
        assert.deepEqual(errors, []);
      }),
    ));

  test('a new directory, then deleting a folder, a link and a file after the confirmation', () =>
    withWeb((web) =>
      openWithTree(web, async ({ page, errors, of, profile, dir }) => {
        await openFilesAt(page, dir);
        await page.click('.files-page .new-dir-button');
        assert.equal(
          await page.evaluate(() => document.activeElement?.classList.contains('new-dir-field')),
          true,
          'the name field has the focus',
        );
        await page.keyboard.type(' 新 目录 ');
        await page.keyboard.press('Enter');
        await waitNotice(page, 'success', /^目录已创建$/);
        await page.waitForSelector(row('新 目录'));
        assert.equal(await page.isVisible('.files-page .new-dir-row'), false);
        assert.deepEqual(of('CreateDirectory'), [[profile.id, dir, ' 新 目录 ']]);

        // "取消" hides the row and forgets the name; an existing name is refused by the back end.
        await page.click('.files-page .new-dir-button');
        await page.fill('.new-dir-field', 'Zeta');
        await page.click('.files-page .cancel-new-dir');
        await page.click('.files-page .new-dir-button');
        assert.equal(await page.inputValue('.new-dir-field'), '');
        await page.fill('.new-dir-field', 'Zeta');
        await page.click('.files-page .create-button');
        await waitNotice(page, 'error', /^创建目录失败: /);
        assert.equal(await page.isVisible('.files-page .new-dir-row'), true);

        // A folder: the warning about everything in it; the backdrop closes the dialog.
        const dialog = '.delete-entry-dialog';
        await page.click(`${row('docs')} .delete-button`);
        assert.equal(await page.textContent(`${dialog} .modal-title`), '确认永久删除');
        assert.equal(await page.textContent(`${dialog} .delete-warning`), '此操作无法撤销，删除后不能通过客户端恢复。');
        assert.deepEqual(await page.$$eval(`${dialog} .delete-entry > *`, (els) => els.map((el) => el.textContent)), [
          '文件夹',
          'docs',
        ]);
        assert.equal(
          await page.textContent(`${dialog} .folder-warning`),
          '该文件夹及其中的所有文件和子目录都会被永久删除。',
        );
        for (const size of SIZES) {
          await page.setViewportSize(size);
          await page.screenshot({ path: `${SHOTS}/files-delete-${size.width}.png` });
        }
        await page.setViewportSize({ width: 1280, height: 800 });
        await page.mouse.click(5, 5);
        assert.equal(await page.isVisible(dialog), false);
        assert.deepEqual(of('DeleteRemoteEntry'), []);

        // A link to a folder goes, its folder stays.
        await page.click(`${row('docs-link')} .delete-button`);
        assert.deepEqual(await page.$$eval(`${dialog} .delete-entry > *`, (els) => els.map((el) => el.textContent)), [
          '软链接',
          'docs-link',
        ]);
        assert.equal(await page.isVisible(`${dialog} .folder-warning`), false);
        await page.click(`${dialog} .delete-confirm`);
        await waitNotice(page, 'success', /^已永久删除：docs-link$/);
        await page.waitForSelector(row('docs-link'), { state: 'detached' });

        for (const [name, kind] of [
          ['docs', '文件夹'],
          ['A.txt', '文件'],
        ]) {
          await page.click(`${row(name)} .delete-button`);
          assert.equal(await page.textContent(`${dialog} .entry-kind`), kind);
          await page.click(`${dialog} .delete-confirm`);
          await waitNotice(page, 'success', new RegExp(`^已永久删除：${name.replace('.', '\\.')}$`));
          await page.waitForSelector(row(name), { state: 'detached' });
        }
        assert.deepEqual(await rowNames(page), ['Zeta', '新 目录', 'b.txt', 'etc-link']);
        assert.deepEqual(
          of('DeleteRemoteEntry').map(([, path]) => path),
          [`${dir}/docs-link`, `${dir}/docs`, `${dir}/A.txt`],
        );
        assert.deepEqual(errors, []);
      }),
    ));

  test('the move dialog: walking to a target, the targets it refuses, and moving', () =>
    withWeb((web) =>
      openWithTree(web, async ({ page, errors, of, profile, dir }) => {
        await openFilesAt(page, dir);
        const dialog = '.move-dialog';
        const dirButton = (path) => `${dialog} .dir-row[data-path="${path}"] .dir-entry`;
        const waitTarget = (path) =>
          page.waitForFunction(
            (want) => document.querySelector('.move-dialog .current-path')?.textContent === want,
            path,
          );

        await page.click(`${row('docs')} .move-button`);
        assert.equal(await page.textContent(`${dialog} .modal-title`), '移动文件夹');
        assert.equal(await page.textContent(`${dialog} .modal-subtitle`), '选择“docs”的新位置');
        await waitTarget(HOME);
        await page.click(dirButton(dir));
        await waitTarget(dir);
        // Inside the moved folder, out of the home, and its own parent: all refused.
        assert.equal(await page.isDisabled(dirButton(`${dir}/docs`)), true);
        assert.equal(await page.textContent(`${dirButton(`${dir}/docs`)} .dir-note`), '不能移动到自身内部');
        assert.equal(await page.isDisabled(dirButton(`${dir}/etc-link`)), true);
        assert.equal(await page.textContent(`${dirButton(`${dir}/etc-link`)} .dir-note`), '目录范围之外');
        assert.equal(await page.isDisabled(dirButton(`${dir}/Zeta`)), false);
        assert.equal(await page.isDisabled(`${dialog} .move-confirm`), true, 'the folder already lies here');
        assert.equal(await page.textContent(`${dialog} .will-move`), `将把 docs 移动到：${dir}`);
        // Through the link into the folder itself: refused as well.
        await page.click(dirButton(`${dir}/docs-link`));
        await waitTarget(`${dir}/docs`);
        assert.equal(await page.isDisabled(`${dialog} .move-confirm`), true, 'a folder cannot go into itself');
        assert.equal(await page.isDisabled(dirButton(`${dir}/docs/inner`)), true);
        for (const size of SIZES) {
          await page.setViewportSize(size);
          await page.screenshot({ path: `${SHOTS}/files-move-${size.width}.png` });
        }
        await page.setViewportSize({ width: 1280, height: 800 });
        await page.click(`${dialog} .modal-close`);
        assert.equal(await page.isVisible(dialog), false);

        // A file cannot go where it lies; a link to a folder may go into the folder it points to.
        await page.click(`${row('A.txt')} .move-button`);
        assert.equal(await page.textContent(`${dialog} .modal-title`), '移动文件');
        await waitTarget(HOME);
        await page.click(dirButton(dir));
        await waitTarget(dir);
        assert.equal(await page.isDisabled(`${dialog} .move-confirm`), true);
        await page.click(`${dialog} .button:text-is("取消")`);
        await page.click(`${row('docs-link')} .move-button`);
        await waitTarget(HOME);
        await page.click(dirButton(dir));
        await waitTarget(dir);
        assert.equal(await page.isDisabled(dirButton(`${dir}/docs-link`)), false);
        await page.click(dirButton(`${dir}/docs`));
        await waitTarget(`${dir}/docs`);
        assert.equal(await page.isDisabled(`${dialog} .move-confirm`), false);
        await page.mouse.click(5, 5);
        assert.equal(await page.isVisible(dialog), false);

        // The folder into Zeta.
        await page.click(`${row('docs')} .move-button`);
        await waitTarget(HOME);
        await page.click(dirButton(dir));
        await waitTarget(dir);
        await page.click(dirButton(`${dir}/Zeta`));
        await waitTarget(`${dir}/Zeta`);
        assert.equal(await page.textContent(`${dialog} .no-dirs`), '当前目录没有子目录');
        await page.click(`${dialog} .move-confirm`);
        await waitNotice(page, 'success', new RegExp(`^已移动“docs”到 ${dir}/Zeta/docs$`));
        assert.equal(await page.isVisible(dialog), false);
        await page.waitForSelector(row('docs'), { state: 'detached' });
        assert.deepEqual(of('MoveRemoteEntry'), [[profile.id, `${dir}/docs`, `${dir}/Zeta`]]);

        assert.deepEqual(errors, []);
      }),
    ));
  test('two names that look alike, one of them not UTF-8: deleting one takes exactly that file', () =>
    withWeb((web) =>
      openWithTree(web, async ({ page, errors, of, profile, dir, tree }) => {
        await addLookAlikeNames(USER2, tree);
        await openFilesAt(page, dir);
        const shown = 'x\u{FFFD}y.txt';
        const rows = await page.$$(row(shown));
        assert.equal(rows.length, 2);
        // Sorted by their bytes: the real U+FFFD first, the byte 0xFF after it.
        await (await rows[1].$('.delete-button')).click();
        await page.click('.delete-entry-dialog .delete-confirm');
        await waitNotice(page, 'success', new RegExp(`^已永久删除：${shown}$`));
        await page.waitForFunction((sel) => document.querySelectorAll(sel).length === 1, row(shown));
        assert.deepEqual(of('DeleteRemoteEntry'), [[profile.id, `${dir}/x\u0000ffy.txt`]]);
        assert.deepEqual(await lookAlikeContents(USER2, tree), ['78efbfbd792e747874=shown']);
        assert.deepEqual(errors, []);
      }),
    ));
  test('the transfer panel follows progress events in each status, and a running transfer holds moves and deletes', async () => {
    const web = await startVeltraWeb({ scriptedDialogs: true });
    const tree = await makeFileTree(USER2);
    try {
      const profile = await saveProfile(web, '传输集群', MAIN, USER2);
      const { page, errors, of } = await openApp(browser(), web);
      await openPageByNav(page, 'files');
      assert.equal(await page.textContent('.files-page .page-empty h3'), '连接集群后管理文件');
      assert.equal(await page.textContent('.files-page .page-empty p'), '文件访问严格限制在远端用户目录。');
      await connectDirectly(web, profile.id, USER2.password);
      await page.reload();
      await waitClusterList(page);
      const dir = `${HOME}/${tree.name}`;
      await openFilesAt(page, dir);

      // The two starts reach the back end with the directory shown and the file's path.
      assert.equal((await web.queueDialogAnswers('', '')).status, 200);
      await page.click('.files-page .upload-button');
      await page.click(`${row('A.txt')} .download-button`);
      await waitFor(() => of('StartUpload').length === 1 && of('StartDownload').length === 1);
      assert.deepEqual(
        [of('StartUpload')[0], of('StartDownload')[0]],
        [
          [profile.id, dir],
          [profile.id, `${dir}/A.txt`],
        ],
      );

      const panel = '.transfer-panel';
      const event = (status, extra = {}) => ({
        id: 'f00dfeedcafe0001',
        clusterId: profile.id,
        direction: 'download',
        fileName: 'A.txt',
        transferred: 524288,
        total: 1048576,
        percent: 50,
        bytesPerSec: 262144,
        status,
        message: '传输中',
        ...extra,
      });
      const actionsDisabled = () =>
        page.evaluate((name) => {
          const one = (selector) => document.querySelector(selector)?.disabled;
          const inRow = (rowName, button) => one(`.file-table tr[data-name="${rowName}"] .${button}`);
          return {
            upload: one('.files-page .upload-button'),
            download: inRow(name, 'download-button'),
            move: inRow(name, 'move-button'),
            delete: inRow(name, 'delete-button'),
            open: inRow('docs', 'open-button'),
          };
        }, 'A.txt');

      await web.emitEvent(
        'transfer:progress',
        event('running', {
          direction: 'upload',
          transferred: 0,
          percent: 0,
          bytesPerSec: 0,
          message: '正在通过 SCP 上传',
        }),
      );
      await page.waitForSelector(`${panel}.status-running`);
      assert.equal(await page.getAttribute(`${panel} .transfer-arrow`, 'data-direction'), 'upload');
      assert.equal(await page.textContent(`${panel} .transfer-line`), '正在通过 SCP 上传 · 0 B / 1.0 MB · 0 B/s');
      await web.emitEvent('transfer:progress', event('running'));
      await page.waitForFunction(
        () => document.querySelector('.transfer-panel .transfer-percent')?.textContent === '50.0%',
      );
      assert.equal(await page.getAttribute(`${panel} .transfer-arrow`, 'data-direction'), 'download');
      assert.equal(await page.textContent(`${panel} .transfer-file`), 'A.txt');
      assert.equal(await page.textContent(`${panel} .transfer-line`), '传输中 · 512 KB / 1.0 MB · 256 KB/s');
      assert.equal(await page.getAttribute(`${panel} .transfer-fill`, 'style'), 'width: 50%;');
      assert.deepEqual(await actionsDisabled(), {
        upload: false,
        download: false,
        move: true,
        delete: true,
        open: false,
      });
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.screenshot({ path: `${SHOTS}/files-transfer-${size.width}.png` });
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.click(`${panel} .transfer-cancel`);
      await waitFor(() => of('CancelTransfer').length === 1);
      assert.deepEqual(of('CancelTransfer'), [['f00dfeedcafe0001']]);

      // Completed: the message as success, the directory listed again, verified, listed until dismissed.
      const listed = of('ListFiles').length;
      await web.emitEvent(
        'transfer:progress',
        event('completed', { transferred: 1048576, percent: 100, message: '下载完成', verified: true }),
      );
      await page.waitForSelector(`${panel}.status-completed`);
      await waitNotice(page, 'success', /^下载完成$/);
      assert.equal(await page.textContent(`${panel} .transfer-percent`), '100.0%');
      assert.equal(await page.isVisible(`${panel} .transfer-cancel`), false);
      assert.deepEqual(await actionsDisabled(), {
        upload: false,
        download: false,
        move: false,
        delete: false,
        open: false,
      });
      await waitFor(() => of('ListFiles').length === listed + 1);
      assert.equal(await page.textContent(`${panel} .transfer-verified`), '已校验');
      await page.screenshot({ path: `${SHOTS}/files-transfer-completed-1280.png` });
      await page.click(`${panel} .transfer-hide`);
      await page.waitForSelector(panel, { state: 'detached' });

      // Failed: the message as an error; "×" hides the panel at once.
      await web.emitEvent('transfer:progress', event('failed', { message: '下载失败: 连接已断开' }));
      await page.waitForSelector(`${panel}.status-failed`);
      await waitNotice(page, 'error', /^下载失败: 连接已断开$/);
      await page.screenshot({ path: `${SHOTS}/files-transfer-failed-1280.png` });
      await page.click(`${panel} .transfer-hide`);
      assert.equal(await page.isVisible(panel), false);

      await web.emitEvent('transfer:progress', event('cancelled', { message: '下载已取消' }));
      await page.waitForSelector(`${panel}.status-cancelled`);
      assert.equal(await page.textContent(`${panel} .transfer-line`), '下载已取消 · 512 KB / 1.0 MB · 256 KB/s');
      await page.screenshot({ path: `${SHOTS}/files-transfer-cancelled-1280.png` });
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await tree.remove();
      assert.equal(await web.stop(), 0, web.stderr());
    }
  });
});
