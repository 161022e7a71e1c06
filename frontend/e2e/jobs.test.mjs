// The job list and the job records in Chromium against veltra-web and the local
// test cluster (testing/cluster up): cancelling, the records with their range,
// search, state filter and record dialog, and the layout at both window sizes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, holdCalls, useChromium, waitClusterList, waitNotice } from './harness.mjs';
import { USER1, USER2, connectedProfile, runRemote, withWeb } from './cluster-fixtures.mjs';
import {
  assertPageDoesNotScroll,
  assertTableFits,
  openConnectedApp,
  openPageByNav,
  submitThroughBackEnd,
  uniqueName,
  waitRowState,
} from './jobs-fixtures.mjs';

const browser = useChromium();

const SIZES = [
  { width: 820, height: 460 },
  { width: 1920, height: 1080 },
];

describe('job pages', () => {
  test('a job list that answers after another cluster was chosen stays with its own cluster', () =>
    withWeb(async (web) => {
      const { page, errors, profile: a } = await openConnectedApp(browser(), web);
      const b = await connectedProfile(web, '乙 集群', USER2);
      await page.reload();
      await waitClusterList(page);
      const { jobId } = await submitThroughBackEnd(web, a, uniqueName('mine'), 'sleep 120');
      await openPageByNav(page, 'jobs');
      await page.waitForSelector(`.jobs-table tr[data-job-id="${jobId}"]`);

      await page.click('.notice.success [aria-label="关闭提示"]');
      const listOfA = await holdCalls(page, 'ListJobs', ([clusterId]) => clusterId === a.id);
      await page.click('.refresh-button');
      await listOfA.held;
      await page.selectOption('#connection-cluster', b.id);
      await waitNotice(page, 'success', /^已更新，共 \d+ 个作业$/);
      const idsOfB = (await web.call('ListJobs', b.id)).map((job) => job.id);
      listOfA.release();
      await listOfA.answered;
      await page.waitForTimeout(300);
      const shown = await page.$$eval('.jobs-table tbody tr', (rows) => rows.map((row) => row.dataset.jobId));
      assert.ok(!shown.includes(jobId), `A's job ${jobId} shows under B`);
      assert.deepEqual(
        shown.filter((id) => !idsOfB.includes(id)),
        [],
      );
      assert.equal(await page.isDisabled('.refresh-button'), false);
      assert.deepEqual(errors, []);
      await web.call('CancelJob', a.id, jobId);
      await page.close();
    }));

  test('a long job is cancelled after the confirmation and shows as cancelled', () =>
    withWeb(async (web) => {
      const { page, errors, profile } = await openConnectedApp(browser(), web);
      const jobName = uniqueName('long');
      const { jobId: id } = await submitThroughBackEnd(web, profile, jobName, 'sleep 300');
      await openPageByNav(page, 'jobs');
      assert.match(await waitNotice(page, 'success', /^已更新，共 \d+ 个作业$/), /^已更新/);
      const row = `.jobs-table tr[data-job-id="${id}"]`;
      await waitRowState(page, id, ['运行中']);
      assert.equal(await page.textContent(`${row} .location`), 'node1');
      // Run time and limit in the page's one form; Slurm's UNLIMITED glossed.
      assert.match(await page.textContent(`${row} .run-time`), /^0:\d\d:\d\d \/ 不限$/);

      // Saying no leaves the job alone.
      await page.click(`${row} .cancel-button`);
      assert.equal(await page.textContent('.cancel-dialog .cancel-question'), `确定取消作业 ${id}（${jobName}）吗？`);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.screenshot({ path: `${SHOTS}/jobs-cancel-${size.width}.png` });
      }
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('.cancel-dialog'), false);
      assert.equal(await web.call('GetJobDetail', profile.id, id).then((detail) => detail.state), 'RUNNING');

      await page.click(`${row} .cancel-button`);
      await page.click('.cancel-dialog .cancel-confirm');
      await waitNotice(page, 'success', new RegExp(`^已发送取消请求：${id}$`));
      assert.equal(await waitRowState(page, id, ['已取消'], 30000), '已取消');
      assert.match(await page.getAttribute(`${row} .state`, 'class'), /\bstate-cancelled\b/);
      assert.equal(await page.isVisible(`${row} .cancel-button`), false);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('a pending job is held and released from its row', () =>
    withWeb(async (web) => {
      const { page, errors, profile } = await openConnectedApp(browser(), web);
      // A job that waits for its begin time stays pending while the test runs.
      const jobName = uniqueName('later');
      const id = (
        await runRemote(USER1, `LC_ALL=C sbatch --parsable -J ${jobName} -o /dev/null --begin=now+1hour --wrap true`)
      ).trim();
      assert.match(id, /^\d+$/);
      const row = `.jobs-table tr[data-job-id="${id}"]`;
      // Refreshes until the row offers the button (squeue may name the reason a moment later).
      const waitButton = async (button) => {
        for (let tries = 0; !(await page.isVisible(`${row} ${button}`)); tries++) {
          assert.ok(tries < 60, `job ${id} never offers ${button}`);
          await page.waitForTimeout(500);
          await page.click('.refresh-button:not(:disabled)');
        }
      };
      try {
        await openPageByNav(page, 'jobs');
        await waitButton('.hold-button');
        assert.equal(await page.textContent(`${row} .hold-button`), '挂起');
        assert.equal(await page.isVisible(`${row} .release-button`), false);

        const hold = await holdCalls(page, 'HoldJob');
        await page.click(`${row} .hold-button`);
        await hold.held;
        assert.equal((await page.textContent(`${row} .hold-button`)).trim(), '挂起中…');
        assert.equal(await page.isDisabled(`${row} .hold-button`), true);
        await page.screenshot({ path: `${SHOTS}/jobs-holding-1280.png` });
        hold.release();
        await waitNotice(page, 'success', new RegExp(`^已挂起作业：${id}$`));
        await waitButton('.release-button');
        assert.equal(await page.textContent(`${row} .location`), '作业已被用户挂起');
        assert.equal(await page.getAttribute(`${row} .location`, 'title'), '作业已被用户挂起（(JobHeldUser)）');
        assert.equal((await page.textContent(`${row} .release-button`)).trim(), '释放');
        assert.equal(await page.isVisible(`${row} .cancel-button`), true);
        await page.screenshot({ path: `${SHOTS}/jobs-held-1280.png` });
        await assertTableFits(page, '.jobs-table');

        await page.click(`${row} .release-button`);
        await waitNotice(page, 'success', new RegExp(`^已释放作业：${id}$`));
        await waitButton('.hold-button');
        assert.notEqual(await page.textContent(`${row} .location`), '作业已被用户挂起');

        // A job that has ended can no longer be held: the cluster's reason shows. The
        // list keeps its row meanwhile (a reload that follows the queue is held back).
        const lists = await holdCalls(page, 'ListJobs');
        await web.call('CancelJob', profile.id, id);
        await page.click(`${row} .hold-button`);
        // Slurm's words depend on how far the cancel has gone ("Job has already finished",
        // "Job is no longer pending execution"): the page shows them after its own.
        await waitNotice(page, 'error', /^挂起作业失败: \S/);
        await page.screenshot({ path: `${SHOTS}/jobs-hold-failed-1280.png` });
        lists.release();
        assert.deepEqual(errors, []);
      } finally {
        await web.call('CancelJob', profile.id, id);
        await page.close();
      }
    }));

  test('the records page follows the range, searches, filters by state and shows a record; the job list fits both sizes', () =>
    withWeb(async (web) => {
      const { page, errors, profile, of } = await openConnectedApp(browser(), web);
      const stem = uniqueName('rec');
      const ok = await submitThroughBackEnd(web, profile, `${stem}-ok`, 'echo ok');
      const bad = await submitThroughBackEnd(web, profile, `${stem}-bad`, 'echo broken >&2; exit 3');
      await openPageByNav(page, 'jobs');
      await waitRowState(page, ok.jobId, ['已完成'], 30000);
      await waitRowState(page, bad.jobId, ['失败'], 30000);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await assertPageDoesNotScroll(page, 'jobs');
        await page.screenshot({ path: `${SHOTS}/jobs-${size.width}.png` });
      }
      await page.setViewportSize({ width: 1280, height: 800 });

      await openPageByNav(page, 'accounting');
      await page.waitForSelector(`.records-table tr[data-job-id="${ok.jobId}"]`);
      assert.deepEqual(of('ListAccountingJobs').at(-1), [profile.id, '7d']);
      for (const [label, key] of [
        ['今天', 'today'],
        ['30 天', '30d'],
        ['7 天', '7d'],
      ]) {
        const before = of('ListAccountingJobs').length;
        await page.click(`.range-button:has-text("${label}")`);
        await page.waitForFunction(() => !document.querySelector('.refresh-button')?.disabled);
        assert.equal(of('ListAccountingJobs').length, before + 1);
        assert.deepEqual(of('ListAccountingJobs').at(-1), [profile.id, key]);
        await page.waitForSelector(`.records-table tr[data-job-id="${bad.jobId}"]`);
      }

      // Search by name, case-insensitive and trimmed; then by state. The jobs page,
      // kept behind, has a search field and a state filter of its own.
      const records = '.accounting-page';
      await page.fill(`${records} .search-field`, `  ${stem.toUpperCase()} `);
      const shownIds = () => page.$$eval('.records-table tbody tr', (rows) => rows.map((row) => row.dataset.jobId));
      assert.deepEqual((await shownIds()).sort(), [ok.jobId, bad.jobId].sort());
      assert.equal(await page.textContent(`${records} .record-count`), '2 条记录');
      await page.selectOption(`${records} .state-filter`, 'FAILED');
      assert.deepEqual(await shownIds(), [bad.jobId]);
      // The number as the table writes it.
      await page.fill(`${records} .search-field`, ` #${bad.jobId}`);
      assert.deepEqual(await shownIds(), [bad.jobId]);
      const options = await page.$$eval(`${records} .state-filter option`, (els) => els.map((el) => el.textContent));
      assert.equal(options[0], '全部状态');
      assert.ok(options.includes('失败') && options.includes('已完成'), options.join(','));

      await page.click(`.records-table tr[data-job-id="${bad.jobId}"] .detail-button`);
      const fields = await page.$$eval('.record-dialog .field', (els) =>
        Object.fromEntries(els.map((el) => [el.querySelector('dt').textContent, el.querySelector('dd').textContent])),
      );
      assert.equal(await page.textContent('.record-dialog .modal-title'), `${stem}-bad`);
      assert.equal(await page.textContent('.record-dialog .modal-subtitle'), `作业 #${bad.jobId}`);
      assert.equal(fields['状态'], '失败');
      assert.equal(fields['退出码'], '3:0');
      assert.equal(fields['分配 CPU'], '1');
      assert.equal(fields['节点'], 'node1');
      assert.match(fields['运行时长'], /^0:00:\d\d$/);
      assert.match(fields['提交时间'], /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
      // The memory figures are the record's: the job's memory used and its share of the allocation.
      const record = (await web.call('ListAccountingJobs', profile.id, '7d')).jobs.find((job) => job.id === bad.jobId);
      assert.equal(typeof record.memoryUsedBytes, 'number', JSON.stringify(record));
      assert.match(fields['最大内存'], /^\d+(\.\d)? (KB|MB)$/);
      const efficiency = `${record.memoryEfficiency.toFixed(1)}%`;
      assert.equal(fields['内存效率'], efficiency);
      assert.equal(
        await page
          .textContent(`.records-table tr[data-job-id="${bad.jobId}"] .memory-efficiency`)
          .then((t) => t.trim()),
        efficiency,
      );
      // The advice under the fields says how the job ended, with its exit code.
      const hints = await page.$$eval('.record-dialog .efficiency-hints li', (els) =>
        els.map((el) => [el.dataset.hint, el.querySelector('.hint-text').textContent]),
      );
      assert.deepEqual(hints, [['failed', '作业失败，退出码 3：请查看错误输出']]);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.screenshot({ path: `${SHOTS}/accounting-record-${size.width}.png` });
      }
      await page.click('.record-dialog .modal-close');

      // The log of a job from the records: the error output holds the message.
      await page.click(`.records-table tr[data-job-id="${bad.jobId}"] .log-button`);
      await page.waitForSelector('.log-dialog .log-section');
      assert.equal(await page.textContent('[data-log="stderr"] .log-content'), 'broken');
      assert.equal(await page.textContent('[data-log="stdout"] .log-status'), '内容为空');
      await page.click('.log-dialog .modal-close');

      await page.selectOption(`${records} .state-filter`, '');
      await page.fill(`${records} .search-field`, '');
      for (const size of [...SIZES, { width: 1280, height: 800 }]) {
        await page.setViewportSize(size);
        await assertPageDoesNotScroll(page, 'accounting');
        await assertTableFits(page, '.records-table');
        await page.screenshot({ path: `${SHOTS}/accounting-${size.width}.png` });
      }
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('a job submitted from the terminal shows its log from the records; without a connection the pages say so', () =>
    withWeb(async (web) => {
      const { page, errors, profile } = await openConnectedApp(browser(), web);
      // sbatch from a shell: this client holds no submission record of it.
      const dir = uniqueName('veltra-e2e-terminal');
      const jobName = uniqueName('terminal');
      const id = (
        await runRemote(
          USER1,
          `mkdir ${dir} && cd ${dir} && LC_ALL=C sbatch --parsable -J ${jobName} --wrap 'echo from the terminal; echo warned >&2'`,
        )
      ).trim();
      try {
        await openPageByNav(page, 'jobs');
        await waitRowState(page, id, ['已完成'], 30000);
        await openPageByNav(page, 'accounting');
        await page.click('.refresh-button');
        await page.click(`.records-table tr[data-job-id="${id}"] .log-button`);
        await page.waitForSelector('.log-dialog .log-section');
        assert.equal(await page.textContent('.log-dialog .modal-title'), '作业日志');
        assert.equal(await page.textContent('[data-log="stdout"] .log-content'), 'from the terminal\nwarned');
        assert.match(await page.textContent('[data-log="stdout"] .log-path'), new RegExp(`/${dir}/slurm-${id}\\.out$`));
        assert.equal(await page.textContent('[data-log="stderr"] .log-status'), '可读取');
        await page.setViewportSize({ width: 1280, height: 800 });
        await page.screenshot({ path: `${SHOTS}/job-log-terminal-1280.png` });
        await page.keyboard.press('Escape');
      } finally {
        await runRemote(USER1, `rm -rf ${dir}`);
      }

      await web.call('DisconnectCluster', profile.id);
      await page.reload();
      await waitClusterList(page);
      await openPageByNav(page, 'jobs');
      assert.equal(await page.textContent('.jobs-page .page-empty h3'), '连接集群后查看作业');
      await openPageByNav(page, 'accounting');
      assert.equal(await page.textContent('.accounting-page .page-empty h3'), '连接集群后查看作业记录');
      await openPageByNav(page, 'submit');
      assert.equal(await page.textContent('.submit-status'), '请先连接集群');
      assert.equal(await page.isDisabled('.submit-button'), true);
      assert.equal(await page.isDisabled('.pick-button'), true);
      assert.deepEqual(errors, []);
      await page.close();
    }));
});
