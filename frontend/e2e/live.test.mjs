// The live job views in Chromium against veltra-web and the local test
// cluster: the job list that reloads by itself and the log dialog that
// follows a running job.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, useChromium } from './harness.mjs';
import { USER1, withWeb } from './cluster-fixtures.mjs';
import { openConnectedApp, openPageByNav, rowState, submitThroughBackEnd, uniqueName } from './jobs-fixtures.mjs';

const browser = useChromium();
// Jobs of these tests run in the debug partition, with a time limit.
const DEBUG_JOB = { partition: 'debug', timeLimit: '00:05:00' };

// Where the shown log box is scrolled: how far from its end, and its text's lines.
function logBox(page) {
  return page.$eval('[data-log="stdout"] .log-content', (box) => ({
    fromEnd: box.scrollHeight - box.scrollTop - box.clientHeight,
    scrollable: box.scrollHeight > box.clientHeight,
    lines: box.textContent.split('\n').length,
  }));
}

describe('live job views', () => {
  test('the job list reloads by itself, keeps the notice and highlights the row that changed', () =>
    withWeb(async (web) => {
      const { page, errors, profile, of } = await openConnectedApp(browser(), web);
      // The job runs until the test makes its release directory (for at most a minute).
      const home = `/home/${USER1.username}`;
      const release = uniqueName('release');
      const { jobId } = await submitThroughBackEnd(
        web,
        profile,
        uniqueName('follow'),
        `for i in $(seq 600); do [ -d ${home}/${release} ] && break; sleep 0.1; done`,
        DEBUG_JOB,
      );
      await openPageByNav(page, 'jobs');
      await page.waitForSelector(`.jobs-table tr[data-job-id="${jobId}"]`);
      assert.notEqual(await rowState(page, jobId), '已完成');
      const notice = await page.textContent('.notice.success .notice-text');
      const loadsBefore = of('ListJobs').length;
      await web.call('CreateDirectory', profile.id, home, release);

      // No click: within two reloads (15 s apart) the finished job shows as completed, highlighted.
      const row = `.jobs-table tr[data-job-id="${jobId}"]`;
      await page.waitForFunction(
        (selector) =>
          document.querySelector(`${selector} .state`)?.textContent.trim() === '已完成' &&
          document.querySelector(selector).classList.contains('state-changed'),
        row,
        { timeout: 40000, polling: 100 },
      );
      assert.ok(of('ListJobs').length > loadsBefore);
      assert.equal(await page.textContent('.notice.success .notice-text'), notice);
      await page.screenshot({ path: `${SHOTS}/live-jobs-changed.png` });
      await page.waitForFunction(
        (selector) => !document.querySelector(selector).classList.contains('state-changed'),
        row,
        { timeout: 10000 },
      );

      // Hidden behind a dialog, the list is not reloaded.
      await page.click(`${row} .log-button`);
      await page.waitForSelector('.log-dialog .log-section');
      const whileOpen = of('ListJobs').length;
      await page.waitForTimeout(16000);
      assert.equal(of('ListJobs').length, whileOpen);
      assert.equal(await rowState(page, jobId), '已完成');
      assert.deepEqual(errors, []);
      await web.call('DeleteRemoteEntry', profile.id, `${home}/${release}`);
      await page.close();
    }));

  test('the log of a running job opens at its newest line and follows it until the user scrolls up', () =>
    withWeb(async (web) => {
      const { page, errors, profile, of } = await openConnectedApp(browser(), web);
      const { jobId } = await submitThroughBackEnd(
        web,
        profile,
        uniqueName('tail'),
        'seq -f "early %g" 1 80; for i in $(seq 1 240); do echo "line $i"; sleep 1; done',
        DEBUG_JOB,
      );
      await openPageByNav(page, 'jobs');
      const row = `.jobs-table tr[data-job-id="${jobId}"]`;
      await page.waitForSelector(row);
      // Running, with the early lines written.
      for (let tries = 0; (await rowState(page, jobId)) !== '运行中'; tries += 1) {
        assert.ok(tries < 60, 'the job does not run');
        await page.waitForTimeout(500);
        await page.click('.refresh-button:not(:disabled)');
      }
      for (const deadline = Date.now() + 30000; ;) {
        const log = await web.call('ReadJobOutput', profile.id, jobId);
        if (log.stdout.content.includes('early 80')) break;
        assert.ok(Date.now() < deadline, `the early lines are not written: ${JSON.stringify(log)}`);
        await page.waitForTimeout(200);
      }

      await page.click(`${row} .log-button`);
      await page.waitForSelector('[data-log="stdout"] .log-content');
      assert.equal(await page.isChecked('.log-follow-toggle'), true);
      assert.match(await page.textContent('.log-read-at'), /^读取于 \d\d:\d\d:\d\d$/);
      const opened = await logBox(page);
      assert.ok(opened.scrollable, 'the log is longer than its box');
      assert.ok(opened.fromEnd <= 4, `opens at the newest line: ${JSON.stringify(opened)}`);

      // Following: more lines come in and the newest stays in view.
      await page.waitForFunction(
        (lines) => document.querySelector('[data-log="stdout"] .log-content').textContent.split('\n').length > lines,
        opened.lines,
        { timeout: 15000 },
      );
      await page.waitForTimeout(200);
      assert.ok((await logBox(page)).fromEnd <= 4);
      for (const size of [
        { width: 820, height: 460 },
        { width: 1280, height: 800 },
        { width: 1920, height: 1080 },
      ]) {
        await page.setViewportSize(size);
        await page.screenshot({ path: `${SHOTS}/live-log-following-${size.width}.png` });
      }
      await page.setViewportSize({ width: 1280, height: 800 });

      // Scrolled up, it stops following and reads no more.
      await page.$eval('[data-log="stdout"] .log-content', (box) => {
        box.scrollTop = 0;
      });
      await page.waitForFunction(() => !document.querySelector('.log-follow-toggle').checked);
      const reads = of('ReadJobOutput').length;
      await page.waitForTimeout(11000);
      assert.equal(of('ReadJobOutput').length, reads);
      assert.equal(await page.$eval('[data-log="stdout"] .log-content', (box) => box.scrollTop), 0);

      // Following again reads at once and goes to the end.
      await page.check('.log-follow-toggle');
      await page.waitForFunction(() => {
        const box = document.querySelector('[data-log="stdout"] .log-content');
        return box.scrollHeight - box.scrollTop - box.clientHeight <= 4;
      });
      assert.ok(of('ReadJobOutput').length > reads);
      assert.deepEqual(errors, []);
      await web.call('CancelJob', profile.id, jobId);
      await page.close();
    }));
});
