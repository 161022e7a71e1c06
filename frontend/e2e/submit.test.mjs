// The submission page in Chromium against veltra-web and the local test cluster
// (testing/cluster up): a job from the form into a folder made in the picker,
// followed through the queue, its detail and its log; a batch with one bad
// directory; emptied number fields; a request larger than its partition,
// which waits; a chosen directory removed before the picker opens again.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, holdCalls, useChromium, waitNotice } from './harness.mjs';
import { withWeb } from './cluster-fixtures.mjs';
import { openConnectedApp, openPageByNav, uniqueName, waitRowState } from './jobs-fixtures.mjs';

const browser = useChromium();

// Fills the form for a small job on one CPU.
async function fillSmallJob(page, name, command) {
  await page.fill('input[name="jobName"]', name);
  await page.fill('input[name="tasksPerNode"]', '1');
  await page.press('input[name="tasksPerNode"]', 'Tab');
  assert.equal(await page.inputValue('input[name="tasks"]'), '1', 'the task total follows nodes × tasks per node');
  await page.fill('textarea[name="command"]', command);
}

// Creates a directory in the open picker and waits for it in the listing.
async function createInPicker(page, name) {
  await page.click('.picker-dialog .new-dir-button');
  assert.equal(
    await page.evaluate(() => document.activeElement?.classList.contains('new-dir-field')),
    true,
    'the name field has the focus',
  );
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
  await page.waitForSelector(`.picker-dialog .dir-list [data-path$="/${name}"]`);
  assert.equal(await page.isVisible('.picker-dialog .new-dir-row'), false, 'the new-directory row is hidden again');
}

describe('submit page', () => {
  test('a job from the form into a folder created in the picker: queue, detail, history and log', () =>
    withWeb(async (web) => {
      const { page, errors, profile } = await openConnectedApp(browser(), web);
      await openPageByNav(page, 'submit');
      // The partitions from sinfo, the default partition chosen, and the home as default directory.
      await page.waitForFunction(() => document.querySelector('select[name="partition"]')?.value === 'cpu');
      assert.match(
        await page.textContent('.partition-hint'),
        /cpu\s*状态 (空闲|部分占用|已占满) · 节点 1 · CPU 空闲 \d+\/4 · 最长时间 不限/,
      );
      await page.waitForFunction(() => (document.querySelector('input[name="workDir"]')?.value ?? '') !== '');
      const home = await page.inputValue('input[name="workDir"]');
      assert.equal(home, '/home/veltra1');
      await page.screenshot({ path: `${SHOTS}/submit-1280.png`, fullPage: false });

      const jobName = uniqueName('e2e');
      // The job stays in the queue until the test makes the directory "release"
      // in its working directory (for at most a minute).
      await fillSmallJob(
        page,
        jobName,
        'echo hello-from-veltra; for i in $(seq 600); do [ -d release ] && break; sleep 0.1; done',
      );

      // The picker: create a folder, open it, choose it.
      await page.click('.pick-button');
      await page.waitForSelector('.picker-dialog .current-path');
      assert.equal(await page.textContent('.picker-dialog .current-path'), home);
      assert.equal(await page.isDisabled('.picker-dialog .up-button'), true, 'the home has no parent');
      const folder = uniqueName('dir');
      await createInPicker(page, folder);
      await page.click(`.picker-dialog .dir-list [data-path$="/${folder}"]`);
      await page.waitForFunction(
        (want) => document.querySelector('.picker-dialog .current-path')?.textContent === want,
        `${home}/${folder}`,
      );
      assert.equal(await page.textContent('.picker-dialog .no-dirs'), '当前目录没有子目录');
      await page.screenshot({ path: `${SHOTS}/submit-picker-1280.png` });
      await page.click('.picker-dialog .choose-button');
      assert.equal(await page.isVisible('.picker-dialog'), false);
      assert.equal(await page.inputValue('input[name="workDir"]'), `${home}/${folder}`);
      assert.equal(await page.textContent('.pick-button'), '重新选择');

      for (const size of [
        { width: 820, height: 460 },
        { width: 1920, height: 1080 },
      ]) {
        await page.setViewportSize(size);
        await page.screenshot({ path: `${SHOTS}/submit-${size.width}.png` });
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.click('.submit-button');
      const notice = await waitNotice(page, 'success', /^作业 \d+ 已提交，目录：/);
      const [, id, remoteDir] = /^作业 (\d+) 已提交，目录：(.*)$/.exec(notice);
      assert.match(remoteDir, /^\/home\/veltra1\/\.corvane-client\/jobs\/\d{8}-\d{6}-[0-9a-f]{6}$/);
      // The job list is shown, holding the job while it runs.
      await page.waitForSelector('.page[data-page="jobs"]', { state: 'visible' });
      await page.waitForSelector(`.jobs-table tr[data-job-id="${id}"]`);
      await waitRowState(page, id, ['运行中', '排队中']);
      const row = `.jobs-table tr[data-job-id="${id}"]`;
      assert.match(await page.textContent(`${row} .job-name`), new RegExp(jobName));
      assert.equal(await page.isVisible(`${row} .cancel-button`), true);

      await page.click(`${row} .detail-button`);
      await page.waitForSelector('.detail-dialog');
      const fields = await page.$$eval('.detail-dialog .field', (els) =>
        Object.fromEntries(els.map((el) => [el.querySelector('dt').textContent, el.querySelector('dd').textContent])),
      );
      assert.equal(fields['工作目录'], `${home}/${folder}`);
      assert.match(fields['运行时间'], /^0:\d\d:\d\d$/);
      // No limit asked in a partition without one: Slurm says UNLIMITED, or, once it has started the job, at
      // times a year (its stand-in for no limit).
      assert.match(fields['时间上限'], /^(不限|365 天 0:00:00)$/);
      assert.equal(fields['标准输出'], `${home}/${folder}/${jobName}.${id}.out`);
      assert.equal(await page.textContent('.detail-dialog .modal-title'), `${jobName} · #${id}`);
      await page.click('.detail-dialog .modal-close');
      assert.equal(await page.isVisible('.detail-dialog'), false);

      // Finished, it stays listed from the history, without details and cancelling.
      await web.call('CreateDirectory', profile.id, `${home}/${folder}`, 'release');
      await waitRowState(page, id, ['已完成']);
      assert.equal(await page.isVisible(`${row} .detail-button`), false);
      assert.equal(await page.isVisible(`${row} .cancel-button`), false);

      await page.click(`${row} .log-button`);
      await page.waitForSelector('.log-dialog .log-section');
      assert.equal(await page.textContent('.log-dialog .modal-subtitle'), `${jobName} · ${id}`);
      assert.equal(await page.textContent('[data-log="stdout"] .log-content'), 'hello-from-veltra');
      assert.equal(await page.textContent('[data-log="stdout"] .log-status'), '可读取');
      assert.equal(await page.textContent('[data-log="stdout"] .log-path'), `${home}/${folder}/${jobName}.${id}.out`);
      assert.equal(await page.textContent('[data-log="stderr"] .log-status'), '内容为空');
      assert.equal(await page.textContent('[data-log="stderr"] .log-box strong'), '内容为空');
      assert.equal(
        await page.textContent('[data-log="stderr"] .log-box span'),
        '错误输出文件已经生成，但当前内容为空。',
      );
      for (const size of [
        { width: 820, height: 460 },
        { width: 1920, height: 1080 },
      ]) {
        await page.setViewportSize(size);
        await page.screenshot({ path: `${SHOTS}/jobs-log-${size.width}.png` });
      }
      await page.mouse.click(3, 3);
      assert.equal(await page.isVisible('.log-dialog'), false, 'a click on the backdrop closes the log');

      // The next visit of the form proposes the directory just used.
      assert.equal(await web.call('GetDefaultWorkDirectory', profile.id), `${home}/${folder}`);
      assert.deepEqual(errors, []);
      await web.call('DeleteRemoteEntry', profile.id, `${home}/${folder}`);
      await page.close();
    }));

  test('a batch into three directories, one removed before submitting: two jobs and a summary naming the failure', () =>
    withWeb(async (web) => {
      const { page, errors, profile, of } = await openConnectedApp(browser(), web);
      const base = uniqueName('batch');
      const home = '/home/veltra1';
      await web.call('CreateDirectory', profile.id, home, base);
      for (const name of ['a', 'b', 'c']) await web.call('CreateDirectory', profile.id, `${home}/${base}`, name);

      await openPageByNav(page, 'submit');
      await page.waitForFunction(() => document.querySelector('select[name="partition"]')?.value === 'cpu');
      await page.click('.mode-tab[data-mode="batch"]');
      assert.equal(await page.textContent('.batch-empty'), '尚未选择工作目录。可以在目录选择器中连续添加多个目录。');
      assert.equal(await page.isDisabled('.submit-button'), true);
      assert.equal(await page.textContent('.submit-status'), '请至少选择一个工作目录');
      const jobName = uniqueName('b');
      await fillSmallJob(page, jobName, 'echo batch-$SLURM_JOB_NAME');

      await page.click('.pick-button');
      await page.waitForSelector('.picker-dialog .current-path');
      await page.click(`.picker-dialog .dir-row[data-path="${home}/${base}"] .dir-entry`);
      await page.waitForSelector(`.picker-dialog .dir-row[data-path="${home}/${base}/c"]`);
      // All three at once, then b off and on again: it goes to the end.
      await page.click('.picker-dialog .level-button');
      assert.equal(await page.textContent('.picker-dialog .level-button'), '取消当前层选择');
      await page.uncheck(`.picker-dialog input[aria-label="选择目录 b"]`);
      await page.check(`.picker-dialog input[aria-label="选择目录 b"]`);
      assert.equal(await page.textContent('.picker-dialog .chosen-count'), '已选择 3 个目录');
      await page.screenshot({ path: `${SHOTS}/submit-batch-picker-1280.png` });
      await page.click('.picker-dialog .done-button');
      const listed = await page.$$eval('.batch-item', (items) =>
        items.map((item) => [
          item.querySelector('.batch-name').textContent,
          item.querySelector('.batch-path').textContent,
        ]),
      );
      assert.deepEqual(listed, [
        [`${jobName}-1`, `${home}/${base}/a`],
        [`${jobName}-2`, `${home}/${base}/c`],
        [`${jobName}-3`, `${home}/${base}/b`],
      ]);
      assert.equal(await page.textContent('.submit-button'), '批量提交 3 个作业');
      assert.equal(await page.textContent('.submit-status'), '将按目录顺序串行提交，作业名自动添加编号');
      for (const size of [
        { width: 820, height: 460 },
        { width: 1920, height: 1080 },
      ]) {
        await page.setViewportSize(size);
        await page.screenshot({ path: `${SHOTS}/submit-batch-${size.width}.png` });
      }

      // The second directory disappears before submitting.
      await web.call('DeleteRemoteEntry', profile.id, `${home}/${base}/c`);
      await page.click('.submit-button');
      const summary = await waitNotice(page, 'error', /^批量提交完成：/, 60000);
      assert.match(summary, new RegExp(`^批量提交完成：成功 2 个，失败 1 个。${jobName}-2：\\S.*文件或文件夹不存在`));
      await page.waitForSelector('.page[data-page="jobs"]', { state: 'visible' });
      const submitted = of('SubmitJob').map(([request]) => [request.jobName, request.workDir]);
      assert.deepEqual(submitted, [
        [`${jobName}-1`, `${home}/${base}/a`],
        [`${jobName}-2`, `${home}/${base}/c`],
        [`${jobName}-3`, `${home}/${base}/b`],
      ]);
      await page.waitForFunction(() => document.querySelectorAll('.jobs-table tbody tr').length > 0);
      const names = await page.$$eval('.jobs-table .job-name', (els) => els.map((el) => el.textContent));
      assert.ok(names.includes(`${jobName}-1`) && names.includes(`${jobName}-3`), names.join(', '));
      assert.ok(!names.includes(`${jobName}-2`));
      // The chosen directories stay for another try.
      await openPageByNav(page, 'submit');
      assert.equal(await page.$$eval('.batch-item', (items) => items.length), 3);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('the picker closes with ×, the backdrop and 取消 while a listing loads, and stays closed', () =>
    withWeb(async (web) => {
      const { page, errors, profile } = await openConnectedApp(browser(), web);
      const home = '/home/veltra1';
      const folder = uniqueName('slow');
      await web.call('CreateDirectory', profile.id, home, folder);
      await openPageByNav(page, 'submit');
      await page.waitForFunction(() => (document.querySelector('input[name="workDir"]')?.value ?? '') !== '');

      const closings = [
        ['×', () => page.click('.picker-dialog .modal-close')],
        ['the backdrop', () => page.mouse.click(5, 5)],
      ];
      for (const [how, close] of closings) {
        const listing = await holdCalls(page, 'ListFiles');
        await page.click('.pick-button');
        await listing.held;
        await page.waitForSelector('.picker-dialog .dir-loading');
        await close();
        await page.waitForSelector('.picker-dialog', { state: 'detached' });
        listing.release();
        await listing.answered;
        await page.waitForTimeout(300);
        assert.equal(await page.isVisible('.picker-dialog'), false, `closed with ${how}, the listing reopened it`);
        await page.unrouteAll();
      }

      // 取消 while a subdirectory loads.
      await page.click('.pick-button');
      await page.waitForSelector(`.picker-dialog .dir-row[data-path="${home}/${folder}"] .dir-entry`);
      const sub = await holdCalls(page, 'ListFiles');
      await page.click(`.picker-dialog .dir-row[data-path="${home}/${folder}"] .dir-entry`);
      await sub.held;
      await page.click('.picker-dialog .modal-actions button:text-is("取消")');
      await page.waitForSelector('.picker-dialog', { state: 'detached' });
      sub.release();
      await sub.answered;
      await page.waitForTimeout(300);
      assert.equal(await page.isVisible('.picker-dialog'), false, 'cancelled, the listing reopened it');
      assert.equal(await page.inputValue('input[name="workDir"]'), home, 'the working directory is unchanged');
      assert.deepEqual(errors, []);
      await web.call('DeleteRemoteEntry', profile.id, `${home}/${folder}`);
      await page.close();
    }));

  test("emptied number fields get the form's message; a request above a node of its partition is flagged, confirmed, and waits with a glossed reason", () =>
    withWeb(async (web) => {
      const { page, errors, profile, of } = await openConnectedApp(browser(), web);
      await openPageByNav(page, 'submit');
      await page.waitForFunction(() => document.querySelector('select[name="partition"]')?.value === 'cpu');
      await page.waitForFunction(() => (document.querySelector('input[name="workDir"]')?.value ?? '') !== '');
      const tooMany = '申请的 CPU 超过分区 cpu 的总数 4，作业可能一直排队';
      // The defaults fit one node of the partition: 4 tasks of one thread on its 4 CPUs.
      assert.equal(await page.inputValue('input[name="tasksPerNode"]'), '4');
      assert.equal(await page.inputValue('input[name="tasks"]'), '4');
      assert.equal(await page.isVisible('.cpu-warning'), false);
      const summary = () => page.$$eval('.resource-summary span', (spans) => spans.map((span) => span.textContent));

      const jobName = uniqueName('wide');
      await page.fill('input[name="jobName"]', jobName);
      await page.fill('textarea[name="command"]', 'true');
      await page.fill('input[name="nodes"]', '');
      await page.press('input[name="nodes"]', 'Tab');
      assert.deepEqual(await summary(), ['申请 — 个节点', '4 个任务', '4 个 CPU 线程']);
      await page.click('.submit-button');
      assert.equal(await waitNotice(page, 'error', /\S/), '节点数量必须在 1 到 10000 之间');
      assert.equal(of('SubmitJob')[0][0].nodes, 0);

      await page.fill('input[name="nodes"]', '1');
      await page.fill('input[name="tasksPerNode"]', '1');
      await page.press('input[name="tasksPerNode"]', 'Tab');
      assert.equal(await page.isVisible('.cpu-warning'), false, 'one CPU fits');
      await page.fill('input[name="cpusPerTask"]', '8');
      assert.deepEqual(await summary(), ['申请 1 个节点', '1 个任务', '8 个 CPU 线程']);
      assert.equal(await page.textContent('.cpu-warning'), tooMany);
      for (const width of [820, 1280, 1920]) {
        await page.setViewportSize({ width, height: width === 820 ? 460 : 900 });
        await page.locator('.cpu-warning').scrollIntoViewIfNeeded();
        await page.screenshot({ path: `${SHOTS}/submit-cpu-warning-${width}.png` });
      }

      // No node holds 8 CPUs: the user is asked first; "返回修改" sends nothing.
      await page.click('.submit-button');
      await page.waitForSelector('.unfit-dialog');
      assert.equal(
        await page.textContent('.unfit-question'),
        '每节点申请 8 个 CPU（每节点任务数 × 每任务线程数），超过分区 cpu 每个节点的 4 个 CPU，作业将一直排队。仍要提交吗？',
      );
      await page.screenshot({ path: `${SHOTS}/submit-unfit-1920.png` });
      await page.click('.unfit-dialog button:not(.unfit-confirm)');
      assert.equal(await page.isVisible('.unfit-dialog'), false);
      assert.equal(of('SubmitJob').length, 1, 'only the emptied request was sent');

      // Slurm takes the job and keeps it waiting; the details say why.
      await page.click('.submit-button');
      await page.click('.unfit-dialog .unfit-confirm');
      const [, id] = /^作业 (\d+) 已提交/.exec(await waitNotice(page, 'success', /^作业 \d+ 已提交/));
      try {
        const row = `.jobs-table tr[data-job-id="${id}"]`;
        await page.waitForSelector(row);
        await waitRowState(page, id, ['排队中'], 5000);
        await page.waitForFunction(
          (selector) => /（\(PartitionConfig\)）$/.test(document.querySelector(selector)?.title ?? ''),
          `${row} .location`,
        );
        await page.click(`${row} .detail-button`);
        await page.waitForSelector('.detail-dialog');
        assert.equal(await page.textContent('.detail-dialog .modal-title'), `${jobName} · #${id}`);
        const reason = await page.$$eval('.detail-dialog .field', (els) => {
          const field = els.find((el) => el.querySelector('dt').textContent === '等待原因');
          return [...field.querySelectorAll('dd')].map((dd) => [dd.textContent, dd.title]);
        });
        const gloss = '申请的资源超出分区的配置（如 CPU 或节点总数），作业无法开始';
        assert.deepEqual(reason, [[gloss, `${gloss}（PartitionConfig）`]]);
        for (const width of [820, 1280, 1920]) {
          await page.setViewportSize({ width, height: width === 820 ? 460 : 900 });
          // A path wraps only after a "/": a file or directory name is split
          // over two lines only when it alone is wider than the line.
          const parts = await page.$$eval('.detail-dialog .path-part', (elements) =>
            elements.map((part) => {
              const wrapped = part.getBoundingClientRect().height > parseFloat(getComputedStyle(part).lineHeight) * 1.5;
              part.style.whiteSpace = 'nowrap';
              const tooWide = part.scrollWidth > part.closest('dd').clientWidth;
              part.style.whiteSpace = '';
              return { text: part.textContent, wrapped, tooWide };
            }),
          );
          assert.ok(parts.length >= 9, 'three paths in parts');
          assert.deepEqual(
            parts.filter((part) => part.wrapped && !part.tooWide),
            [],
            `at ${width}`,
          );
          await page.screenshot({ path: `${SHOTS}/jobs-detail-pending-${width}.png` });
        }
        await page.click('.detail-dialog .modal-close');
      } finally {
        await web.call('CancelJob', profile.id, id);
      }
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('the script preview shows what the form submits, array and dependency lines included, and copies it', () =>
    withWeb(async (web) => {
      const { page, errors } = await openConnectedApp(browser(), web);
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await openPageByNav(page, 'submit');
      await page.waitForFunction(() => (document.querySelector('input[name="workDir"]')?.value ?? '') !== '');
      const home = await page.inputValue('input[name="workDir"]');
      await page.fill('input[name="jobName"]', 'sweep');
      await page.fill('input[name="array"]', '1-100%10');
      await page.fill('input[name="dependency"]', 'afterok:123_4');
      await page.fill('textarea[name="environment"]', 'module load gcc');
      await page.fill('textarea[name="command"]', 'srun ./app $SLURM_ARRAY_TASK_ID');
      await page.click('.preview-button');
      await page.waitForSelector('.script-preview .script-text');
      const script = await page.textContent('.script-preview .script-text');
      assert.ok(
        script.startsWith(
          '#!/bin/bash\n#SBATCH --nodes=1\n#SBATCH --ntasks-per-node=4\n#SBATCH --ntasks=4\n#SBATCH --cpus-per-task=1\n' +
            '#SBATCH --partition=cpu\n#SBATCH --job-name=sweep\n#SBATCH --array=1-100%10\n' +
            `#SBATCH --dependency=afterok:123_4\n#SBATCH --chdir="${home}"\n`,
        ),
        script,
      );
      assert.ok(
        script.endsWith(
          'module load gcc\n\n' +
            '#'.repeat(46) +
            '\n#               Run job                      #\n' +
            '#'.repeat(46) +
            '\nsrun ./app $SLURM_ARRAY_TASK_ID\n',
        ),
        script,
      );
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.screenshot({ path: `${SHOTS}/submit-preview-1280.png` });
      await page.click('.script-preview .copy-script');
      assert.equal(await page.textContent('.script-preview .copy-status'), '已复制');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), script);
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('.script-preview'), false);

      // A bad value is refused with the field's message, and nothing is shown.
      await page.fill('input[name="array"]', '1-100 %10');
      await page.click('.preview-button');
      assert.equal(await waitNotice(page, 'error', /\S/), '作业数组格式无效，例如 1-100%10、1,3,5-7 或 0-15:4');
      assert.equal(await page.isVisible('.script-preview'), false);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('a chosen directory removed on the cluster: the picker opens at its parent, with the reason once', () =>
    withWeb(async (web) => {
      const { page, errors, profile, of } = await openConnectedApp(browser(), web);
      const home = '/home/veltra1';
      const base = uniqueName('gone');
      await web.call('CreateDirectory', profile.id, home, base);
      await web.call('CreateDirectory', profile.id, `${home}/${base}`, 'sub');
      await openPageByNav(page, 'submit');
      await page.waitForFunction(() => (document.querySelector('input[name="workDir"]')?.value ?? '') !== '');
      await page.click('.pick-button');
      await page.click(`.picker-dialog .dir-row[data-path="${home}/${base}"] .dir-entry`);
      await page.click(`.picker-dialog .dir-row[data-path="${home}/${base}/sub"] .dir-entry`);
      await page.waitForFunction(
        (want) => document.querySelector('.picker-dialog .current-path')?.textContent === want,
        `${home}/${base}/sub`,
      );
      await page.click('.picker-dialog .choose-button');
      assert.equal(await page.inputValue('input[name="workDir"]'), `${home}/${base}/sub`);

      await web.call('DeleteRemoteEntry', profile.id, `${home}/${base}/sub`);
      const before = of('ListFiles').length;
      await page.click('.pick-button');
      await page.waitForFunction(
        (want) => document.querySelector('.picker-dialog .current-path')?.textContent === want,
        `${home}/${base}`,
      );
      assert.deepEqual(
        of('ListFiles')
          .slice(before)
          .map(([, path]) => path),
        [`${home}/${base}/sub`, `${home}/${base}`],
      );
      assert.equal(await page.locator('.notice').count(), 1);
      assert.match(await page.textContent('.notice.error .notice-text'), /^路径不存在或无法访问/);
      await page.screenshot({ path: `${SHOTS}/submit-picker-parent-1280.png` });
      await page.click('.picker-dialog .choose-button');
      assert.equal(await page.inputValue('input[name="workDir"]'), `${home}/${base}`);
      assert.deepEqual(errors, []);
      await web.call('DeleteRemoteEntry', profile.id, `${home}/${base}`);
      await page.close();
    }));
});
