// A link that stalls in the middle of a call, in Chromium against veltra-web
// and the local test cluster (testing/cluster up): a relay process between
// veltra-web and sshd is stopped with SIGSTOP while the job list loads. The
// page goes on answering, and the call ends with its error within the limit.
// A confirmation whose action waits on the stalled link stays until it ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, openApp, startVeltraWeb, useChromium, waitNotice } from './harness.mjs';
import { MAIN, USER1, USER2, connectDirectly, saveProfile, startRelay } from './cluster-fixtures.mjs';
import { makeFileTree } from './files-fixtures.mjs';
import { openPageByNav } from './jobs-fixtures.mjs';

const browser = useChromium();
const LIMIT_SECONDS = 2;

test('a stalled link: the page answers meanwhile and the call ends with its error within the limit', async () => {
  const relay = await startRelay(MAIN);
  const web = await startVeltraWeb({ args: ['--command-timeout', String(LIMIT_SECONDS)] });
  try {
    const profile = await saveProfile(web, '慢速链路', { host: MAIN.host, port: relay.port }, USER1);
    await connectDirectly(web, profile.id, USER1.password);
    const { page, errors } = await openApp(browser(), web);
    await openPageByNav(page, 'jobs');
    await waitNotice(page, 'success', /^已更新，共 \d+ 个作业$/);
    await page.click('.notice.success [aria-label="关闭提示"]');

    relay.stall();
    const started = Date.now();
    await page.click('.refresh-button:not(:disabled)');
    // While the list waits for the server, other pages open and answer.
    await openPageByNav(page, 'display');
    await openPageByNav(page, 'submit');
    await openPageByNav(page, 'jobs');
    assert.ok(Date.now() - started < LIMIT_SECONDS * 1000, 'the page answered only after the call had ended');
    const message = await waitNotice(page, 'error', new RegExp(`超过 ${LIMIT_SECONDS} 秒`), 10000);
    const took = Date.now() - started;
    assert.ok(took >= LIMIT_SECONDS * 1000 - 100 && took < LIMIT_SECONDS * 1000 + 2500, `${message} after ${took} ms`);
    await page.screenshot({ path: `${SHOTS}/stalled-link-error.png` });

    // Once the link moves again the same connection serves the list.
    relay.resume();
    await page.click('.notice.error [aria-label="关闭提示"]');
    await page.click('.refresh-button:not(:disabled)');
    await waitNotice(page, 'success', /^已更新，共 \d+ 个作业$/);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    relay.close();
    assert.equal(await web.stop(), 0, web.stderr());
  }
});

test('a confirmation stays while its action waits on the link: nothing closes it, and it ends with the action', async () => {
  const relay = await startRelay(MAIN);
  const web = await startVeltraWeb();
  const tree = await makeFileTree(USER2);
  try {
    const profile = await saveProfile(web, '慢速链路', { host: MAIN.host, port: relay.port }, USER2);
    await connectDirectly(web, profile.id, USER2.password);
    const { page, errors } = await openApp(browser(), web);
    await openPageByNav(page, 'files');
    await page.dblclick(`.file-table tr[data-name="${tree.name}"]`);
    const row = '.file-table tr[data-name="b.txt"]';
    await page.click(`${row} .delete-button`);
    const dialog = '.delete-entry-dialog';
    const buttons = () =>
      page.$$eval(`${dialog} .modal-actions button`, (list) => list.map((b) => [b.textContent, b.disabled]));
    assert.deepEqual(await buttons(), [
      ['取消', false],
      ['永久删除', false],
    ]);
    assert.equal(
      await page.evaluate(() => document.activeElement?.textContent),
      '取消',
      'the safe choice has the focus',
    );

    relay.stall();
    await page.click(`${dialog} .delete-confirm`);
    await page.waitForSelector(`${dialog} .delete-confirm:disabled`);
    assert.deepEqual(await buttons(), [
      ['取消', true],
      ['正在永久删除…', true],
    ]);
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    assert.ok(await page.isVisible(dialog), 'neither Escape nor the backdrop closes it while the deletion runs');

    relay.resume();
    await waitNotice(page, 'success', /^已永久删除：b\.txt$/);
    await page.waitForSelector(dialog, { state: 'detached' });
    await page.waitForSelector(row, { state: 'detached' });
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    relay.close();
    await tree.remove();
    assert.equal(await web.stop(), 0, web.stderr());
  }
});
