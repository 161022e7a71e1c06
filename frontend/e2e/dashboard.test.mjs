// The dashboard in Chromium against veltra-web and the local test
// cluster (testing/cluster up): real jobs, storage quotas printed by the
// lustre user's lfs, the core-hour ledger and its dialog, the display rules of
// usages and bars, and the page at three widths.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, openApp, useChromium, waitNotice } from './harness.mjs';
import { CLUSTER_NAME, LUSTRE, NOSACCT, connectedProfile, runAsUser, withWeb } from './cluster-fixtures.mjs';
import { submitThroughBackEnd, uniqueName } from './jobs-fixtures.mjs';

const browser = useChromium();

const WIDTHS = [
  { width: 820, height: 900 },
  { width: 1280, height: 900 },
  { width: 1920, height: 1080 },
];
const LEDGER = '.veltra/core-hour-quota.jsonl';

// What the lustre user's lfs prints: a record of the home on /lustre.
function lfsQuota(used, quota, limit) {
  return (
    'Disk quotas for usr lustre (uid 1008):\n' +
    '     Filesystem    used   quota   limit   grace   files   quota   limit   grace\n' +
    `          /lustre  ${used}  ${quota}  ${limit}       -    1234       0   50000       -\n`
  );
}

function writeLfsQuota(text) {
  runAsUser(LUSTRE, 'cat > lfs-quota', text);
}

// Replaces the lustre user's ledger with these entries (none: no ledger at all).
function writeLedger(entries) {
  runAsUser(LUSTRE, 'rm -rf .veltra');
  if (entries.length === 0) return;
  const lines = entries.map((e, i) =>
    JSON.stringify({ id: `e${i}`, cluster: CLUSTER_NAME, createdAt: '', note: '', ...e }),
  );
  runAsUser(LUSTRE, `mkdir -m 700 .veltra && cat > ${LEDGER} && chmod 600 ${LEDGER}`, lines.join('\n') + '\n');
}

// The page opens on the dashboard; the profile was connected before, so the
// first load comes from the refresh button.
async function openDashboard(web, user, size) {
  const profile = await connectedProfile(web, '概览集群', user);
  const opened = await openApp(browser(), web, size);
  await refresh(opened.page);
  return { ...opened, profile };
}

// Waits until the dashboard's loads have ended and the statistics show.
async function waitLoaded(page) {
  await page.waitForFunction(
    () =>
      !document.querySelector('.refresh-button')?.disabled &&
      document.querySelector('.stat-cards, .statistics-unavailable') &&
      document.querySelector('.core-hour-panel'),
    null,
    { timeout: 60000 },
  );
}

async function refresh(page) {
  await page.click('.refresh-button');
  await waitLoaded(page);
}

// The text as shown, with each run of white space as one blank.
const text = (page, selector) => page.$eval(selector, (el) => el.innerText.trim().replace(/\s+/g, ' '));
const styleWidth = (page, selector) => page.$eval(selector, (el) => el.style.width);

// The whole page at each width: the window grows to the page's height.
async function screenshots(page, name) {
  for (const size of WIDTHS) {
    await page.setViewportSize(size);
    const overflow = await page.$eval('.page[data-page="dashboard"]', (el) => el.scrollHeight - el.clientHeight);
    await page.setViewportSize({ width: size.width, height: size.height + overflow });
    await page.screenshot({ path: `${SHOTS}/dashboard-${name}-${size.width}.png` });
  }
}

async function sacctState(web, profile, jobId) {
  const result = await web.call('ListAccountingJobs', profile.id, 'today');
  return result.jobs.find((job) => job.id === jobId)?.state;
}

async function waitFinished(web, profile, jobIds, timeout = 90000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const states = await Promise.all(jobIds.map((id) => sacctState(web, profile, id)));
    if (states.every((s) => s && !['PENDING', 'RUNNING', 'COMPLETING', 'CONFIGURING'].includes(s))) return states;
    if (Date.now() > deadline) assert.fail(`jobs ${jobIds} still ${states}`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

describe('the dashboard', () => {
  test('with data: jobs, charts, quotas and the display rules of usages and bars', () =>
    withWeb(async (web) => {
      writeLedger([{ coreHours: 1000, note: '首次设置' }]);
      writeLfsQuota(lfsQuota('12.345G', '100G', '120G'));
      const { page, errors, profile } = await openDashboard(web, LUSTRE);

      // A job in cpu and a failing one in debug. Each chart measures against at
      // least 1 core hour, so these few core seconds draw bars of the minimum width.
      // Both sleep first: a job that ends at once has 0 s elapsed and no bar.
      const stem = uniqueName('dash');
      const big = await submitThroughBackEnd(web, profile, `${stem}-big`, 'sleep 2', { tasksPerNode: 2, tasks: 2 });
      const bad = await submitThroughBackEnd(web, profile, `${stem}-bad`, 'sleep 1; exit 3', { partition: 'debug' });

      // Storage usages as the page writes them, with their bars.
      const cases = [
        { used: '4M', quota: '100G', limit: '120G', percent: '0.004%', bar: '0.8%', level: 'level-normal' },
        { used: '512M', quota: '100G', limit: '120G', percent: '0.50%', bar: '0.8%', level: 'level-normal' },
        { used: '85G', quota: '0k', limit: '100G', percent: '85.0%', bar: '85%', level: 'level-warning' },
        { used: '130G*', quota: '100G', limit: '120G', percent: '130.0%', bar: '100%', level: 'level-danger' },
        { used: '12.345G', quota: '100G', limit: '120G', percent: '12.3%', bar: '12.345%', level: 'level-normal' },
      ];
      for (const c of cases) {
        writeLfsQuota(lfsQuota(c.used, c.quota, c.limit));
        await refresh(page);
        assert.equal(await text(page, '.storage-panel .percent'), c.percent, c.used);
        assert.equal(await styleWidth(page, '.storage-panel .usage-fill'), c.bar, c.used);
        assert.match(await page.getAttribute('.storage-panel .usage-bar', 'class'), new RegExp(c.level), c.used);
      }
      assert.equal(await text(page, '.storage-panel .filesystem'), '/lustre');
      assert.equal(await text(page, '.storage-panel .scale-line'), '已用 12.345G 软配额 100G');

      assert.deepEqual(await waitFinished(web, profile, [big.jobId, bad.jobId]), ['COMPLETED', 'FAILED']);
      await refresh(page);
      const summary = await web.call('GetDashboard', profile.id, '7d');
      assert.equal(await text(page, '.stat-card[data-figure="total"] .figure-value'), String(summary.totalJobs));
      assert.equal(await text(page, '.state-count[data-state="failed"] strong'), String(summary.failed));
      assert.equal(await page.locator('.daily-chart .row').count(), 7);
      assert.equal(await page.getAttribute(`.failures-panel tbody tr:first-child`, 'data-job-id'), bad.jobId);
      assert.equal(await text(page, '.failures-panel tbody tr:first-child .exit-code'), '3:0');
      assert.match(
        await text(page, `.failures-panel tr[data-hints-for="${bad.jobId}"] [data-hint="failed"]`),
        /退出码 3/,
      );

      // Chart bars: against the chart's largest value, and never thinner than 4%.
      const bars = await page.$$eval('.partition-chart .row', (rows) =>
        rows.map((row) => ({
          key: row.dataset.key,
          width: parseFloat(row.querySelector('.chart-bar').style.width),
        })),
      );
      const largest = Math.max(1, ...summary.partitions.map((p) => p.allocatedCoreHours));
      for (const { key, width } of bars) {
        const hours = summary.partitions.find((p) => p.partition === key).allocatedCoreHours;
        const expected = hours > 0 ? Math.max(4, (hours / largest) * 100) : 0;
        assert.ok(Math.abs(width - expected) < 1e-3, `${key}: ${width}% for ${hours} of ${largest}`);
      }
      assert.equal(bars.find((b) => b.key === 'debug')?.width, 4, JSON.stringify(summary.partitions));
      const today = await page.$eval('.daily-chart .row:last-child .chart-bar', (el) => parseFloat(el.style.width));
      assert.ok(today >= 4, `today's bar is ${today}% wide`);

      // The core-hour quota: 1000 set, its consumption measured.
      assert.equal(await text(page, '.core-hour-panel .total .figure-value'), '1,000');
      assert.match(await text(page, '.core-hour-panel .panel-note'), new RegExp(`^集群 ${CLUSTER_NAME} · `));
      assert.match(await text(page, '.core-hour-panel .measured'), /^(10 分钟缓存|刚刚统计) · /);
      await screenshots(page, 'data');

      // A recount measures the finished jobs (the first load, before them, was kept for 10 minutes).
      await page.click('.recount-button');
      assert.equal(await waitNotice(page, 'success', /核时消耗统计已重新计算/), '核时消耗统计已重新计算');
      assert.match(await text(page, '.core-hour-panel .measured'), /^刚刚统计 · /);

      // Spent more than the budget: the panel turns to danger, the remainder negative.
      writeLedger([{ coreHours: 0.0001, note: '' }]);
      await refresh(page);
      assert.match(await page.getAttribute('.core-hour-panel', 'class'), /\blevel-danger\b/);
      assert.match(await text(page, '.core-hour-panel .remaining .figure-value'), /^-/);
      assert.ok(await page.isVisible('.core-hour-panel .remaining .figure-value.negative'));
      assert.equal(await styleWidth(page, '.core-hour-panel .usage-fill'), '100%');
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('the core-hour dialog: a top-up, a correction asked first, a note of 200 characters', () =>
    withWeb(async (web) => {
      writeLedger([]);
      const { page, errors, of } = await openDashboard(web, LUSTRE);
      assert.equal(await text(page, '.add-core-hours'), '设置核时');
      await page.click('.add-core-hours');
      const dialog = '.core-hour-dialog';
      assert.equal(await text(page, `${dialog} .modal-subtitle`), `${CLUSTER_NAME} · 多次补充自动累加`);
      assert.equal(await text(page, `${dialog} .file-path`), '/home/lustre/.veltra/core-hour-quota.jsonl');
      assert.equal(await text(page, `${dialog} .history-empty`), '当前集群尚未设置核时配额');
      for (const amount of ['', '0']) {
        await page.fill(`${dialog} .amount-field`, amount);
        assert.equal(await page.isDisabled(`${dialog} .add-record`), true, `amount ${JSON.stringify(amount)}`);
      }

      await page.fill(`${dialog} .amount-field`, '10000');
      await page.fill(`${dialog} .note-field`, '首次 <设置> & 核对');
      await page.click(`${dialog} .add-record`);
      await waitNotice(page, 'success', /^核时配额已补充$/);
      assert.equal(await page.inputValue(`${dialog} .amount-field`), '');
      assert.equal(await text(page, `${dialog} .history-total`), '累计 10,000 核时');
      assert.equal(await text(page, `${dialog} .entry .entry-hours`), '+10,000 核时');
      assert.equal(await text(page, `${dialog} .entry .entry-note`), '首次 <设置> & 核对');
      assert.match(await text(page, `${dialog} .entry .entry-time`), / · 文件第 1 行$/);

      // A correction is asked first, in the page's own dialog; answering no adds nothing.
      const browserDialogs = [];
      page.on('dialog', async (box) => {
        browserDialogs.push(box.message());
        await box.dismiss();
      });
      const question = '.correction-dialog';
      await page.fill(`${dialog} .amount-field`, '-100');
      await page.click(`${dialog} .add-record`);
      await page.waitForSelector(question);
      assert.equal(await text(page, `${question} .modal-title`), '确认修正核时');
      assert.equal(
        await text(page, `${question} .correction-question`),
        '本次将减少 100 核时，用于修正历史记录。确定继续吗？',
      );
      await page.screenshot({ path: `${SHOTS}/dashboard-core-hour-correction.png` });
      await page.keyboard.press('Escape');
      await page.waitForSelector(question, { state: 'detached' });
      assert.ok(await page.isVisible(dialog), 'Escape closes only the question');
      assert.equal(of('AddCoreHourQuota').length, 1);
      assert.equal(await page.inputValue(`${dialog} .amount-field`), '-100');
      await page.click(`${dialog} .add-record`);
      await page.click(`${question} .correction-confirm`);
      await waitNotice(page, 'success', /^核时配额修正记录已添加$/);
      await page.waitForSelector(question, { state: 'detached' });
      assert.equal(await text(page, `${dialog} .entry:first-child .entry-hours`), '-100 核时');
      assert.ok(await page.isVisible(`${dialog} .entry:first-child .entry-hours.negative`));
      assert.deepEqual(browserDialogs, [], 'no dialog of the browser');

      // The field stops at 200 characters, and the back end takes all 200.
      await page.fill(`${dialog} .amount-field`, '1.25');
      await page.fill(`${dialog} .note-field`, '核'.repeat(201));
      assert.equal((await page.inputValue(`${dialog} .note-field`)).length, 200);
      await page.click(`${dialog} .add-record`);
      await waitNotice(page, 'success', /^核时配额已补充$/);
      assert.equal(await text(page, `${dialog} .entry:first-child .entry-note`), '核'.repeat(200));
      assert.equal(await text(page, `${dialog} .history-total`), '累计 9,901.25 核时');
      await screenshots(page, 'core-hour-dialog');

      const lines = runAsUser(LUSTRE, `cat ${LEDGER}`)
        .trimEnd()
        .split('\n')
        .map((line) => JSON.parse(line));
      assert.deepEqual(
        lines.map((l) => [l.cluster, l.coreHours]),
        [
          [CLUSTER_NAME, 10000],
          [CLUSTER_NAME, -100],
          [CLUSTER_NAME, 1.25],
        ],
      );
      assert.equal(runAsUser(LUSTRE, `stat -c %a .veltra ${LEDGER}`), '700\n600\n');

      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible(dialog), false);
      assert.equal(await text(page, '.core-hour-panel .total .figure-value'), '9,901.25');
      assert.equal(await text(page, '.add-core-hours'), '补充核时');
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('accounting unavailable: a user without sacct or lfs', () =>
    withWeb(async (web) => {
      const { page, errors } = await openDashboard(web, NOSACCT);
      assert.equal(await text(page, '.statistics-unavailable .unavailable-title'), '记账统计暂不可用');
      assert.equal(
        await text(page, '.statistics-unavailable .unavailable-text'),
        '当前集群未启用 sacct，作业记账统计不可用',
      );
      assert.equal(
        await text(page, '.storage-panel.unavailable'),
        '存储配额暂不可用 当前集群未提供 Lustre 存储配额信息，或 lfs quota 命令暂不可用',
      );
      assert.equal(await text(page, '.core-hour-panel .consumed .figure-value'), '暂不可用');
      assert.equal(await text(page, '.core-hour-panel .consumed .figure-note'), 'sacct 无法统计');
      assert.equal(await text(page, '.core-hour-panel .remaining .figure-value'), '未计算');
      assert.equal(
        await text(page, '.core-hour-panel .accounting-message'),
        '无法统计自 2020-01-01 起的作业核时: 当前集群未启用 sacct',
      );
      assert.ok(await page.isVisible('.resources-panel'));
      await screenshots(page, 'nosacct');
      assert.deepEqual(errors, []);
      await page.close();
    }));
});
