// The text editor of the file page in Chromium against veltra-web and the
// local test cluster (testing/cluster up): a job script in a test user's home
// opened, edited and saved with Ctrl+S (checked on the cluster), search,
// closing with unsaved changes, a file changed on the cluster meanwhile, and
// files the editor does not take.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, openApp, useChromium, waitNotice } from './harness.mjs';
import { USER2, connectedProfile, runAsUser, withWeb } from './cluster-fixtures.mjs';
import { HOME, SIZES, fileRow, makeFileTree, openFilesAt } from './files-fixtures.mjs';

const browser = useChromium();
const SCRIPT = '#!/bin/bash\n#SBATCH -J 编辑测试\n#SBATCH -n 1\necho "start $HOSTNAME"\n';
const dialog = '.text-editor-dialog';

// Opens the file page connected as the second test user at a fresh tree holding
// job.sh (SCRIPT, mode 750), a binary file and a file over 5 MiB.
async function openWithScript(web, run) {
  const tree = await makeFileTree(USER2);
  try {
    runAsUser(USER2, `cd ${tree.name} && cat > job.sh && chmod 750 job.sh`, SCRIPT);
    runAsUser(USER2, `cd ${tree.name} && printf '\\377\\376bin' > data.bin && truncate -s 6M big.log`);
    const profile = await connectedProfile(web, '编辑集群', USER2);
    const app = await openApp(browser(), web);
    const dir = `${HOME}/${tree.name}`;
    await openFilesAt(app.page, dir);
    const onCluster = () => runAsUser(USER2, `cat ${tree.name}/job.sh`);
    await run({ ...app, profile, dir, tree, onCluster });
    await app.page.close();
  } finally {
    await tree.remove();
  }
}

// The lines the editor shows (the whole text of a short file).
const editorLines = (page) => page.$$eval(`${dialog} .cm-line`, (lines) => lines.map((line) => line.textContent));

async function screenshots(page, name) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.screenshot({ path: `${SHOTS}/${name}-${size.width}.png` });
  }
  await page.setViewportSize(SIZES[1]);
}

async function typeAtEnd(page, text) {
  await page.click(`${dialog} .cm-content`);
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

describe('text editor', () => {
  test('a job script: open, edit, Ctrl+S saves it on the cluster, search, closing with changes asks', () =>
    withWeb((web) =>
      openWithScript(web, async ({ page, errors, of, profile, dir, onCluster }) => {
        assert.equal(await page.isDisabled(`${fileRow('job.sh')} .edit-button`), false);
        assert.equal(await page.isDisabled(`${fileRow('big.log')} .edit-button`), true);
        assert.equal(await page.isVisible(`${fileRow('docs')} .edit-button`), false);
        await screenshots(page, 'text-editor-file-table');

        // The editor's code comes only when a file is first opened.
        const editorCode = () =>
          page.evaluate(() =>
            performance
              .getEntriesByType('resource')
              .map((entry) => new URL(entry.name).pathname)
              .filter((path) => path === '/assets/CodeEditor.js'),
          );
        assert.deepEqual(await editorCode(), []);

        // "编辑" opens the editor on the file as it is on the cluster, as a shell script.
        await page.click(`${fileRow('job.sh')} .edit-button`);
        await page.waitForSelector(`${dialog} .cm-content`);
        assert.deepEqual(await editorCode(), ['/assets/CodeEditor.js']);
        assert.deepEqual(of('ReadRemoteTextFile'), [[profile.id, `${dir}/job.sh`]]);
        assert.deepEqual(await editorLines(page), SCRIPT.split('\n'));
        assert.equal(await page.textContent(`${dialog} .editor-path`), `${dir}/job.sh`);
        assert.equal(await page.textContent(`${dialog} .editor-title`), 'job.sh');
        assert.equal(await page.isVisible(`${dialog} .modified-mark`), false);
        assert.equal(await page.isDisabled(`${dialog} .editor-save`), true);
        assert.ok((await page.$$(`${dialog} .cm-line span`)).length > 0, 'the script has syntax colours');
        assert.deepEqual(
          await page.$$eval(`${dialog} .cm-gutter.cm-lineNumbers .cm-gutterElement`, (els) =>
            // Less the hidden spacer that sizes the gutter.
            els.filter((el) => el.style.visibility !== 'hidden').map((el) => el.textContent),
          ),
          ['1', '2', '3', '4', '5'],
        );

        // Tab leaves the text for the dialog's buttons and comes back, without leaving the dialog.
        const focused = () => page.evaluate(() => document.activeElement?.className ?? '');
        assert.match(await focused(), /\bcm-content\b/);
        await page.keyboard.press('Tab');
        assert.match(await focused(), /\beditor-close\b/);
        await page.keyboard.press('Shift+Tab');
        assert.match(await focused(), /\bcm-content\b/);

        await typeAtEnd(page, 'echo 你好\n');
        await page.waitForSelector(`${dialog} .modified-mark`);
        await screenshots(page, 'text-editor-modified');

        await page.keyboard.press('Control+s');
        await page.waitForSelector(`${dialog} .saved-mark`);
        await waitNotice(page, 'success', /^已保存：job\.sh$/);
        assert.equal(onCluster(), `${SCRIPT}echo 你好\n`);
        assert.equal(runAsUser(USER2, `stat -c %a ${dir}/job.sh`).trim(), '750');
        assert.equal(of('WriteRemoteTextFile').length, 1);

        // Ctrl+F searches; Escape closes the search and leaves the editor open.
        await page.keyboard.press('Control+f');
        const field = `${dialog} .cm-search input[name="search"]`;
        await page.waitForSelector(field);
        assert.equal(await page.getAttribute(field, 'placeholder'), '查找');
        await page.keyboard.type('HOSTNAME');
        await page.keyboard.press('Enter');
        await page.waitForSelector(`${dialog} .cm-searchMatch`);
        await page.screenshot({ path: `${SHOTS}/text-editor-search-1280.png` });
        await page.keyboard.press('Escape');
        await page.waitForSelector(`${dialog} .cm-search`, { state: 'detached' });
        assert.equal(await page.isVisible(dialog), true);

        // Closing with unsaved changes asks; "继续编辑", Escape and the backdrop keep the text.
        await typeAtEnd(page, 'exit 3');
        await page.click(`${dialog} .editor-close`);
        const question = '.editor-question';
        await page.waitForSelector(question);
        assert.deepEqual(
          await page.$$eval(`${question} .modal-actions button`, (buttons) => buttons.map((b) => b.textContent.trim())),
          ['继续编辑', '放弃修改'],
        );
        await screenshots(page, 'text-editor-close-asks');
        await page.keyboard.press('Escape');
        await page.waitForSelector(question, { state: 'detached' });
        await page.mouse.click(4, 4);
        await page.waitForSelector(question);
        await page.mouse.click(4, 4);
        await page.waitForSelector(question, { state: 'detached' });
        await page.click(`${dialog} .editor-close`);
        await page.click(`${question} .button:has-text("继续编辑")`);
        assert.deepEqual((await editorLines(page)).at(-1), 'exit 3');

        await page.click(`${dialog} .editor-close`);
        await page.click(`${question} .question-confirm`);
        await page.waitForSelector(dialog, { state: 'detached' });
        assert.equal(onCluster(), `${SCRIPT}echo 你好\n`);
        assert.equal(of('WriteRemoteTextFile').length, 1);
        assert.deepEqual(errors, []);
      }),
    ));

  test('a file changed on the cluster while it was edited is not overwritten; the user chooses what next', () =>
    withWeb((web) =>
      openWithScript(web, async ({ page, errors, of, tree, onCluster }) => {
        await page.click(`${fileRow('job.sh')} .edit-button`);
        await page.waitForSelector(`${dialog} .cm-content`);
        await typeAtEnd(page, 'echo mine\n');
        const mine = `${SCRIPT}echo mine\n`;
        // Another hand writes the file (with another modification time).
        runAsUser(USER2, `cd ${tree.name} && printf 'theirs\\n' > job.sh && touch -d '2020-01-02 03:04:05' job.sh`);

        await page.keyboard.press('Control+s');
        await page.waitForSelector(`${dialog} .editor-failure`);
        assert.equal(onCluster(), 'theirs\n');
        assert.deepEqual(await editorLines(page), mine.split('\n'));
        assert.equal(await page.isVisible(`${dialog} .modified-mark`), true);
        await screenshots(page, 'text-editor-changed-on-cluster');

        // Taking the cluster's version asks, then replaces the text; Ctrl+Z brings the user's back.
        await page.click(`${dialog} .editor-reload`);
        await page.click('.editor-question .question-confirm');
        await page.waitForFunction(
          (sel) => document.querySelector(`${sel} .cm-line`)?.textContent === 'theirs',
          dialog,
        );
        assert.deepEqual(await editorLines(page), ['theirs', '']);
        assert.equal(await page.isVisible(`${dialog} .editor-failure`), false);
        assert.equal(await page.isVisible(`${dialog} .modified-mark`), false);
        await page.keyboard.press('Control+z');
        await page.waitForSelector(`${dialog} .modified-mark`);
        assert.deepEqual(await editorLines(page), mine.split('\n'));

        // Saving now is the user's decision to replace the cluster's version.
        await page.keyboard.press('Control+s');
        await page.waitForSelector(`${dialog} .saved-mark`);
        assert.equal(onCluster(), mine);
        assert.equal(of('WriteRemoteTextFile').length, 2);
        await page.click(`${dialog} .editor-close`);
        await page.waitForSelector(dialog, { state: 'detached' });
        assert.deepEqual(errors, []);
      }),
    ));

  test('a file that is not UTF-8 text is not opened, and the notice says why', () =>
    withWeb((web) =>
      openWithScript(web, async ({ page, errors, of, profile, dir }) => {
        await page.click(`${fileRow('data.bin')} .edit-button`);
        await waitNotice(page, 'error', /./);
        assert.deepEqual(of('ReadRemoteTextFile'), [[profile.id, `${dir}/data.bin`]]);
        assert.equal(await page.isVisible(dialog), false);
        assert.deepEqual(errors, []);
      }),
    ));
});
