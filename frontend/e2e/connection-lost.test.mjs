// A connection whose link freezes, in Chromium against veltra-web and the
// local test cluster (testing/cluster up): the profile connects through a
// relay in front of the main server, and the relay stops passing anything on
// (its sockets stay open). veltra-web runs with short keepalive limits, so the
// connection counts as lost within seconds. The sidebar and every page show
// the lost state with "重新连接" and keep their data; a key profile connects
// again by itself once the link moves, a password profile asks.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, openApp, startVeltraWeb, useChromium, waitNotice } from './harness.mjs';
import {
  KEY_PLAIN,
  KEY_USER,
  MAIN,
  USER1,
  connectDirectly,
  runRemote,
  saveProfile,
  startRelay,
} from './cluster-fixtures.mjs';
import { openPageByNav, uniqueName } from './jobs-fixtures.mjs';
import { openShell, screenRows, typeLine, waitRow, waitStatus } from './terminal-fixtures.mjs';

const browser = useChromium();
// Short beside the product's 15 s, long beside any pause of a working local link.
const KEEPALIVE = ['--keepalive-interval', '1', '--keepalive-silence', '5'];
// The back end's own words for a server that stopped answering for the silence above.
const LOST_MESSAGE = 'SSH 连接已中断: 服务器 5 秒没有应答';
// Generous beside the 5-second silence, whatever the machine.
const LOST_WITHIN_MS = 20000;

// A profile on the relay in front of the main server, connected through the
// back end (so the page has no password of it), and the page opened on it;
// `login` is {} for a password profile, else its authMethod and key.
async function withLostLink(width, user, login, body) {
  const relay = await startRelay(MAIN);
  const web = await startVeltraWeb({ args: KEEPALIVE });
  try {
    const profile = await saveProfile(web, '中断测试', { host: MAIN.host, port: relay.port }, user, login);
    await connectDirectly(web, profile.id, login.authMethod ? '' : user.password);
    const app = await openApp(browser(), web, { width, height: 860 });
    await body({ ...app, web, relay, profile, stall: () => stallWhileListed(app.page, relay) });
    assert.deepEqual(app.errors, []);
    await app.page.close();
  } finally {
    relay.close();
    assert.equal(await web.stop(), 0, web.stderr());
  }
}

// Stalls the link while the job list shown does not load (it also refreshes
// by itself): a refresh that starts later needs the frozen link for its
// answer, so the list shown now is the one from before the loss.
async function stallWhileListed(page, relay) {
  await page.waitForSelector('.jobs-table');
  await page.waitForSelector('.refresh-button:not(:disabled)');
  relay.stall();
}

async function waitLost(page) {
  await page.waitForSelector('.connection-lost', { timeout: LOST_WITHIN_MS });
}

const trimmed = async (page, selector) => (await page.textContent(selector))?.trim().replace(/\s+/g, ' ');

// What the sidebar says about the connection: the panel's status, or below
// 900 px the collapsed sidebar's button (its panel is a pop-up).
async function sidebarShowsLost(page, width) {
  if (width < 900) {
    assert.ok(await page.locator('.connection-toggle.lost').isVisible(), 'the collapsed sidebar marks the loss');
    assert.match(await page.getAttribute('.connection-toggle', 'title'), new RegExp(`中断测试 · ${LOST_MESSAGE}`));
  } else {
    assert.equal(await trimmed(page, '.connection-panel .status-label'), '连接已中断');
    assert.equal(await trimmed(page, '.connection-panel .status-text'), LOST_MESSAGE);
  }
}

// The tooltip of an action that waits for the connection.
const WAITS = '连接已中断，重新连接后可用';

// Whether each button is disabled, and its tooltip.
const buttonStates = (page, selectors) =>
  Promise.all(
    selectors.map((selector) =>
      page.$eval(selector, (button) => [button.disabled, button.getAttribute('title') ?? '']),
    ),
  );

const jobIds = (page) =>
  page.$$eval('.jobs-table tbody tr[data-job-id]', (rows) => rows.map((row) => row.dataset.jobId));
const fileNames = (page) =>
  page.$$eval('.file-table tbody tr[data-name]', (rows) => rows.map((row) => row.dataset.name));

describe('a lost connection', () => {
  for (const width of [820, 1280, 1920]) {
    test(`a password profile at ${width} px: every page keeps its data and marks the loss; "重新连接" asks the password`, () =>
      withLostLink(width, USER1, {}, async ({ page, web, relay, stall, profile, of }) => {
        // Data on the jobs and files pages, and a terminal session, from before the loss.
        await openPageByNav(page, 'jobs');
        await waitNotice(page, 'success', /^已更新，共 \d+ 个作业$/);
        assert.ok((await jobIds(page)).length > 0, 'the test cluster has jobs in the list');
        await openPageByNav(page, 'files');
        await page.waitForSelector('.file-table tbody tr');
        const files = await fileNames(page);
        await openShell(page);
        await typeLine(page, 'echo before-$((40+2))');
        await waitRow(page, (row) => row === 'before-42', 'before-42');
        await openPageByNav(page, 'jobs');
        await page.click('.notice.success [aria-label="关闭提示"]');

        await stall();
        const jobs = await jobIds(page);
        await waitLost(page);
        assert.equal(await web.call('IsConnected', profile.id), false);
        await sidebarShowsLost(page, width);
        assert.equal(await trimmed(page, '.connection-lost .lost-title'), LOST_MESSAGE);
        assert.equal(
          await trimmed(page, '.connection-lost .lost-note'),
          '页面显示的是连接中断前的数据。 输入 SSH 密码后重新连接。',
        );
        assert.equal(await trimmed(page, '.connection-lost .reconnect-button'), '重新连接');
        // The table draws the rows that fit: the bar above it takes some room.
        const shown = await jobIds(page);
        assert.ok(shown.length > 0, 'the job list stays');
        assert.deepEqual(shown, jobs.slice(0, shown.length), 'the job list stays as it was');
        await page.screenshot({ path: `${SHOTS}/connection-lost-jobs-${width}.png` });

        await openPageByNav(page, 'files');
        assert.ok(await page.isVisible('.connection-lost'), 'the files page marks the loss');
        // The file table also draws only the rows that fit.
        const listed = await fileNames(page);
        assert.ok(listed.length > 0, 'the listing stays');
        assert.deepEqual(listed, files.slice(0, listed.length), 'the listing stays as it was');
        await page.screenshot({ path: `${SHOTS}/connection-lost-files-${width}.png` });
        // A page that had nothing before the loss says it needs a connection.
        await openPageByNav(page, 'accounting');
        assert.equal(
          await page.evaluate(() => document.querySelector('.accounting-page .page-empty h3')?.textContent.trim()),
          '连接集群后查看作业记录',
        );

        // The terminal keeps its screen and says the session ended.
        await openPageByNav(page, 'shell');
        assert.ok(await page.isVisible('.connection-lost'), 'the terminal page marks the loss');
        const ended = `终端会话已断开: ${LOST_MESSAGE}`;
        assert.equal(await trimmed(page, '.terminal-status'), ended);
        assert.equal(await page.locator('.terminal-cover').count(), 0, 'nothing covers the screen');
        const rows = await screenRows(page);
        assert.ok(rows.includes('before-42'), 'the output from before stays');
        assert.ok(rows.includes(ended), `the screen ends with the reason:\n${rows.join('\n')}`);
        await page.screenshot({ path: `${SHOTS}/connection-lost-shell-${width}.png` });

        // No password in this run: "重新连接" asks for it and calls nothing.
        relay.resume();
        const connectsBefore = of('ConnectCluster').length;
        await page.click('.connection-lost .reconnect-button');
        assert.equal(
          await page.evaluate(() => document.activeElement?.classList.contains('reconnect-password')),
          true,
          'the password field beside the button has the focus',
        );
        assert.equal(of('ConnectCluster').length, connectsBefore, 'nothing is tried without the password');
        await page.fill('.reconnect-password', USER1.password);
        await page.press('.reconnect-password', 'Enter');
        await waitNotice(page, 'success', /^已连接 · /);
        await page.waitForSelector('.connection-lost', { state: 'detached' });
        assert.equal(await web.call('IsConnected', profile.id), true);
        assert.ok(await page.isVisible('.page[data-page="shell"]'), 'the page shown stays');
        // The page shown is loaded again: a new session in the terminal.
        await waitStatus(page, '终端已连接');
      }));
  }

  test('while the link is lost the actions that need it wait, saying why; reading what is shown goes on', async () => {
    // A job that stays pending, so that its row offers hold and cancel.
    const jobId = (
      await runRemote(
        USER1,
        `LC_ALL=C sbatch --parsable -J ${uniqueName('lost')} -o /dev/null --begin=now+1hour --wrap true`,
      )
    ).trim();
    assert.match(jobId, /^\d+$/);
    const row = `.jobs-table tr[data-job-id="${jobId}"]`;
    try {
      await withLostLink(1280, USER1, {}, async ({ page, relay, stall }) => {
        await openPageByNav(page, 'files');
        await page.waitForSelector('.file-table tbody tr');
        const fileActions = ['.new-dir-button', '.upload-button'];
        for (const kind of ['open', 'download', 'edit', 'move', 'delete']) {
          if (await page.isVisible(`.file-table .${kind}-button`)) fileActions.push(`.file-table .${kind}-button`);
        }
        await openPageByNav(page, 'jobs');
        // squeue may name the reason a moment later: refresh until the row offers hold.
        for (let tries = 0; !(await page.isVisible(`${row} .hold-button`)); tries++) {
          assert.ok(tries < 60, `job ${jobId} never offers hold`);
          await page.waitForTimeout(500);
          await page.click('.refresh-button:not(:disabled)');
        }
        const jobActions = [`${row} .hold-button`, `${row} .cancel-button`, '.refresh-button'];
        await page.waitForSelector('.refresh-button:not(:disabled)');
        assert.deepEqual(
          await buttonStates(page, jobActions),
          jobActions.map(() => [false, '']),
        );

        await stall();
        await waitLost(page);
        assert.deepEqual(
          await buttonStates(page, jobActions),
          jobActions.map(() => [true, WAITS]),
        );
        // Searching the list shown goes on.
        await page.fill('.search-field', jobId);
        assert.deepEqual(await jobIds(page), [jobId]);
        await page.fill('.search-field', '');

        await openPageByNav(page, 'files');
        assert.deepEqual(
          await buttonStates(page, fileActions),
          fileActions.map(() => [true, WAITS]),
        );
        // Sorting and filtering the listing shown go on.
        const sortedBy = () => page.getAttribute('th[data-sort="size"]', 'aria-sort');
        assert.equal(await sortedBy(), 'none');
        await page.click('th[data-sort="size"] .sort-button');
        assert.notEqual(await sortedBy(), 'none');
        await page.fill('.filter-input', 'no-such-name-here');
        assert.deepEqual(await fileNames(page), []);
        await page.fill('.filter-input', '');

        await openPageByNav(page, 'submit');
        assert.deepEqual(await buttonStates(page, ['.submit-button']), [[true, WAITS]]);
        await openPageByNav(page, 'shell');
        assert.deepEqual(await buttonStates(page, ['.tool-row .reconnect-button']), [[true, WAITS]]);

        // Connected again: the actions are back, on the page reloaded over the new connection.
        relay.resume();
        await openPageByNav(page, 'jobs');
        const reread = page.waitForResponse((response) => response.url().endsWith('/api/call/ListJobs'));
        await page.fill('.reconnect-password', USER1.password);
        await page.press('.reconnect-password', 'Enter');
        await page.waitForSelector('.connection-lost', { state: 'detached' });
        await reread;
        await page.waitForSelector('.refresh-button:not(:disabled)');
        assert.deepEqual(
          await buttonStates(page, jobActions),
          jobActions.map(() => [false, '']),
        );
        await openPageByNav(page, 'files');
        await page.waitForSelector('.file-table tbody tr');
        assert.deepEqual(
          await buttonStates(page, ['.new-dir-button', '.upload-button', '.file-table .delete-button']),
          [
            [false, ''],
            [false, ''],
            [false, ''],
          ],
        );
      });
    } finally {
      await runRemote(USER1, `scancel ${jobId}`);
    }
  });

  test('a key profile connects again by itself once the link moves, without asking anything', () =>
    withLostLink(
      1280,
      KEY_USER,
      { authMethod: 'publicKey', identityFile: KEY_PLAIN },
      async ({ page, web, relay, profile, of }) => {
        await openPageByNav(page, 'jobs');
        await waitNotice(page, 'success', /^已更新，共 \d+ 个作业$/);

        relay.stall();
        await waitLost(page);
        assert.equal(await page.locator('.reconnect-password').count(), 0, 'no password field for a key profile');
        // The first try waits 1 s, then waits on the frozen link.
        assert.match(
          await trimmed(page, '.connection-lost .lost-note'),
          /^页面显示的是连接中断前的数据。 (1 秒后自动重新连接。|正在重新连接…)$/,
        );
        await page.screenshot({ path: `${SHOTS}/connection-lost-key-1280.png` });

        const reread = page.waitForResponse((response) => response.url().endsWith('/api/call/ListJobs'), {
          timeout: 30000,
        });
        relay.resume();
        await page.waitForSelector('.connection-lost', { state: 'detached', timeout: 30000 });
        assert.equal(await trimmed(page, '.connection-panel .status-label'), '已连接');
        assert.equal(await web.call('IsConnected', profile.id), true);
        assert.ok(await page.isVisible('.page[data-page="jobs"]'), 'the page shown stays');
        // The job list is read again over the new connection.
        assert.equal((await (await reread).json()).ok, true);
        assert.ok(
          of('ConnectCluster').every(([request]) => request.password === ''),
          'no password travels',
        );
      },
    ));
});
