// The jobs page with 10,000 jobs and two 300-task arrays in Chromium against
// veltra-web connected to the local test cluster: the list is the page's
// answer to ListJobs (a queue that long cannot be made on the test cluster),
// grouped by array, searched, filtered and sorted, at three window sizes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, useChromium } from './harness.mjs';
import { withWeb } from './cluster-fixtures.mjs';
import { assertPageDoesNotScroll, openConnectedApp, openPageByNav } from './jobs-fixtures.mjs';

const browser = useChromium();

function job(id, name, state, location = 'node1') {
  const array = /^(\d+)_(.+)$/.exec(id);
  return {
    id,
    name,
    state,
    elapsed: '0:10',
    timeLimit: '1:00:00',
    partition: 'cpu',
    nodes: 1,
    cpus: 1,
    location,
    arrayJobId: array ? array[1] : '',
    arrayTaskId: array ? array[2] : '',
  };
}

// As squeue -r and sacct give them: array 20001 with 3 tasks running, 287
// pending and 10 done; array 20002 done; 9,400 other jobs, a few running.
function manyJobs() {
  const list = [];
  for (let t = 1; t <= 300; t += 1) {
    const state = t <= 10 ? 'COMPLETED' : t <= 13 ? 'RUNNING' : 'PENDING';
    list.push(job(`20001_${t}`, 'sweep', state, state === 'PENDING' ? '(JobArrayTaskLimit)' : 'node1'));
  }
  for (let t = 1; t <= 300; t += 1) list.push(job(`20002_${t}`, 'resample', 'COMPLETED'));
  for (let i = 1; i <= 9400; i += 1)
    list.push(job(`${10000 + i}`, `run-${i}`, i % 1000 === 0 ? 'RUNNING' : 'COMPLETED'));
  return list.sort((a, b) => Number.parseInt(b.id, 10) - Number.parseInt(a.id, 10));
}

const shownIds = (page) =>
  page.$$eval('.jobs-table tbody tr[data-job-id]', (rows) => rows.map((row) => row.dataset.jobId));

describe('jobs page with arrays', () => {
  test('10,000 jobs: arrays grouped with their counts, opened by keyboard, searched, filtered and sorted', () =>
    withWeb(async (web) => {
      const { page, errors } = await openConnectedApp(browser(), web);
      const list = manyJobs();
      await page.route('**/api/call/ListJobs', (route) =>
        route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, result: list }) }),
      );
      await openPageByNav(page, 'jobs');
      const sweep = '.jobs-table tr[data-job-id="20001"]';
      await page.waitForSelector(sweep);

      // Running and pending work first: the running array, then the running jobs; the rest is windowed.
      const first = await shownIds(page);
      const running = [9, 8, 7, 6, 5, 4, 3, 2, 1].map((k) => `${10000 + k * 1000}`);
      assert.deepEqual(first.slice(0, 12), ['20001', ...running, '20002', '19400']);
      assert.ok(first.length < 300, `${first.length} rows rendered`);
      assert.match(await page.textContent(sweep), /运行 3 · 排队 287 · 结束 10/);

      const toggle = page.locator(`${sweep} .expand-button`);
      assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
      await toggle.focus();
      await page.keyboard.press('Enter');
      assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
      await page.waitForSelector('.jobs-table tr[data-job-id="20001_300"]');
      for (const size of [
        { width: 820, height: 460 },
        { width: 1280, height: 800 },
        { width: 1920, height: 1080 },
      ]) {
        await page.setViewportSize(size);
        await assertPageDoesNotScroll(page, 'jobs');
        await page.screenshot({ path: `${SHOTS}/jobs-arrays-${size.width}.png` });
      }
      await page.keyboard.press('Enter');
      assert.equal(await toggle.getAttribute('aria-expanded'), 'false');

      for (const [search, expected] of [
        ['20001_300', ['20001', '20001_300']],
        ['#20002_30', ['20002', '20002_300', '20002_30']],
        ['RUN-9399', ['19399']],
      ]) {
        await page.fill('.jobs-page .search-field', search);
        await page.waitForFunction(
          (ids) =>
            [...document.querySelectorAll('.jobs-table tbody tr[data-job-id]')].map((r) => r.dataset.jobId).join() ===
            ids,
          expected.join(),
        );
      }
      await page.fill('.jobs-page .search-field', '');
      await page.selectOption('.jobs-page .state-filter', 'running');
      await page.waitForSelector('.jobs-table tr[data-job-id="20001_13"]');
      assert.deepEqual((await shownIds(page)).slice(0, 4), ['20001', '20001_13', '20001_12', '20001_11']);
      await page.selectOption('.jobs-page .sort-order', 'id');
      await page.waitForFunction(
        () => document.querySelector('.jobs-table tbody tr[data-job-id]')?.dataset.jobId === '11000',
      );
      assert.deepEqual((await shownIds(page)).slice(0, 3), ['11000', '12000', '13000']);
      await page.screenshot({ path: `${SHOTS}/jobs-arrays-running-by-id-1280.png` });
      assert.deepEqual(errors, []);
    }));
});
