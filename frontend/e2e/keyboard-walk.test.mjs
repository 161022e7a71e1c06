// The main journeys with the keyboard alone: Tab, Shift+Tab, Enter, Space,
// Escape and typing, never the mouse nor a script's click or focus. Each
// control is reached by pressing Tab until it has the focus, so a control that
// Tab never reaches fails the walk. The scripted dialogs answer the file choosers.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { MAIN, USER2 } from './cluster-fixtures.mjs';
import { HOME, fileRow, makeFileTree, waitPath } from './files-fixtures.mjs';
import { SHOTS, openApp, startVeltraWeb, useChromium, waitNotice } from './harness.mjs';
import { rowState, uniqueName } from './jobs-fixtures.mjs';
import { screenRows, waitRow, waitStatus } from './terminal-fixtures.mjs';

const browser = useChromium();

// What has the focus, for failure messages.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'nothing';
    const name = el.getAttribute('aria-label') ?? el.getAttribute('name') ?? el.textContent.trim().slice(0, 30);
    return `<${el.tagName.toLowerCase()} class="${el.className}"> ${name}`;
  });
}

function hasFocus(page, selector) {
  return page.evaluate((sel) => document.activeElement?.matches(sel) ?? false, selector);
}

// Whether the walk has had the focus somewhere yet.
let walked = false;

// Presses Tab (Shift+Tab with back) until the element matching the selector has the focus.
async function tabTo(page, selector, { back = false, limit = 80 } = {}) {
  await page.waitForSelector(selector, { timeout: 20000 });
  // When the control that had the focus went away, Tab goes on in the content, not from the top.
  const lost = (await focused(page)) === 'nothing' && walked;
  walked = true;
  for (let presses = 0; presses < limit; presses++) {
    if (await hasFocus(page, selector)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    if (lost && presses === 0 && !back) {
      assert.ok(await hasFocus(page, '.main *, .modal *'), `Tab with the focus lost went to ${await focused(page)}`);
    }
  }
  assert.fail(
    `${limit} presses of ${back ? 'Shift+Tab' : 'Tab'} never reached ${selector}; focus: ${await focused(page)}`,
  );
}

// Reaches the control and presses a key on it (Enter unless told).
async function activate(page, selector, key = 'Enter', options) {
  await tabTo(page, selector, options);
  await page.keyboard.press(key);
}

// Reaches a text field and replaces what it holds with the text.
async function typeInto(page, selector, text) {
  await tabTo(page, selector);
  await page.keyboard.press('ControlOrMeta+A');
  await page.keyboard.press('Delete');
  await page.keyboard.type(text);
}

async function openPage(page, key) {
  await activate(page, `.nav-item[data-page="${key}"]`);
  await page.waitForSelector(`.page[data-page="${key}"] > *`, { state: 'visible' });
}

// Refreshes the job list with the keyboard until the job shows as cancelled.
async function waitCancelled(page, id) {
  const deadline = Date.now() + 30000;
  while ((await rowState(page, id)) !== '已取消') {
    if (Date.now() > deadline) assert.fail(`job ${id} shows ${await rowState(page, id)}, not 已取消`);
    await page.waitForTimeout(700);
    await activate(page, '.refresh-button:not(:disabled)');
  }
}

describe('keyboard alone', () => {
  it('adds a profile and connects, submits from a template, follows and cancels the job, moves files, uses the terminal', async () => {
    const web = await startVeltraWeb({ scriptedDialogs: true });
    const tree = await makeFileTree(USER2);
    const local = await mkdtemp(path.join(tmpdir(), 'veltra-keyboard-'));
    try {
      const { page, errors } = await openApp(browser(), web);

      // A new profile, from the empty cluster list.
      await activate(page, '.add-button');
      await typeInto(page, 'input[name="name"]', '键盘集群');
      await typeInto(page, 'input[name="host"]', MAIN.host);
      await typeInto(page, 'input[name="port"]', String(MAIN.port));
      await typeInto(page, 'input[name="username"]', USER2.username);
      await activate(page, '.save-button');
      await page.waitForSelector('.cluster-card');

      // Connect with Enter in the password field; the trust dialog takes the focus and Enter on its button.
      await typeInto(page, '.password-input', USER2.password);
      await page.keyboard.press('Enter');
      await page.waitForSelector('.trust-dialog', { timeout: 15000 });
      await activate(page, '.trust-dialog .trust-confirm');
      await waitNotice(page, 'success', /^已连接 · /);
      await page.waitForSelector('.trust-dialog', { state: 'detached' });

      // A job from a template: the card opens with Enter, its dialog hands the template to the form.
      const jobName = uniqueName('keys');
      await openPage(page, 'repository');
      await activate(page, '.template-card[data-template-id="system:LAMMPS.md"]');
      await activate(page, '.template-dialog .use-template-button');
      await page.waitForSelector('.page[data-page="submit"]', { state: 'visible' });
      await typeInto(page, 'input[name="jobName"]', jobName);
      await typeInto(page, 'textarea[name="environment"]', '');
      await typeInto(page, 'textarea[name="command"]', 'sleep 600');
      await activate(page, '.submit-button');
      await page.waitForSelector('.page[data-page="jobs"]', { state: 'visible', timeout: 30000 });

      // Found by its name in the list; its output opens and closes with Escape; then it is cancelled.
      await typeInto(page, '.search-field', jobName);
      const row = await page.waitForSelector(`.jobs-table tr[data-job-id]:has-text("${jobName}")`, { timeout: 30000 });
      const id = await row.getAttribute('data-job-id');
      const jobRow = `.jobs-table tr[data-job-id="${id}"]`;
      await activate(page, `${jobRow} .log-button`);
      // A job still pending has no log file yet; either way the dialog has loaded.
      await page.waitForSelector('.log-dialog .log-body, .log-dialog .log-unavailable');
      await page.screenshot({ path: `${SHOTS}/keyboard-job-log-1280.png` });
      await page.keyboard.press('Escape');
      await page.waitForSelector('.log-dialog', { state: 'detached' });
      await activate(page, `${jobRow} .cancel-button`);
      await activate(page, '.cancel-dialog .cancel-confirm', 'Space');
      await waitNotice(page, 'success', new RegExp(`^已发送取消请求：${id}$`));
      await waitCancelled(page, id);

      // Upload into a scratch directory opened with its row's button, and download the file again.
      await openPage(page, 'files');
      await waitPath(page, HOME);
      await typeInto(page, '.files-page .filter-input', tree.name);
      await activate(page, `${fileRow(tree.name)} .open-button`);
      await waitPath(page, `${HOME}/${tree.name}`);
      const source = path.join(local, 'keys.txt');
      await writeFile(source, 'typed, not clicked');
      await web.queueDialogAnswers(source);
      await activate(page, '.files-page .upload-button');
      await waitNotice(page, 'success', /^上传完成$/);
      const saved = path.join(local, 'again.txt');
      await web.queueDialogAnswers(saved);
      await activate(page, `${fileRow('keys.txt')} .download-button`);
      await waitNotice(page, 'success', /^下载完成$/);
      assert.equal(await readFile(saved, 'utf8'), 'typed, not clicked');

      // The terminal: Tab goes to the shell; Escape and then Tab leave it, as the page says.
      await openPage(page, 'shell');
      await waitStatus(page, '终端已连接');
      const terminal = '.terminal-container textarea';
      await tabTo(page, terminal);
      assert.match(await page.textContent('#terminal-leave-hint'), /Esc 再按 Tab/);
      await page.keyboard.type('echo kb-$((6*7))');
      await page.keyboard.press('Enter');
      await waitRow(page, (line) => line === 'kb-42', 'the echoed line');
      await page.keyboard.press('Tab');
      assert.equal(await hasFocus(page, terminal), true, 'Tab stays in the terminal for completion');
      await page.keyboard.press('Escape');
      await page.keyboard.press('Tab');
      assert.equal(await hasFocus(page, terminal), false, 'Escape and Tab leave the terminal');
      assert.notEqual(await focused(page), 'nothing');
      // And back in, and out backwards.
      await tabTo(page, terminal, { back: true });
      await page.keyboard.press('Escape');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await hasFocus(page, terminal), false, 'Escape and Shift+Tab leave the terminal');
      assert.ok((await screenRows(page)).length > 0);

      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await rm(local, { recursive: true, force: true });
      await tree.remove();
      assert.equal(await web.stop(), 0, web.stderr());
    }
  });
});
