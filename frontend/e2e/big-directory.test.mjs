// The file page with a directory of 100,000 entries, in Chromium against
// veltra-web and the local test cluster (testing/cluster up): only a window
// of rows is in the document, the last entry is reached by scrolling, the
// columns sort (and the sort stays from one directory to the next), and the
// name filter counts what it shows. What the directory holds:
// tests/support/make-big-directory.sh.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, openApp, useChromium } from './harness.mjs';
import { USER2, connectedProfile, withWeb } from './cluster-fixtures.mjs';
import { openPageByNav } from './jobs-fixtures.mjs';
import { makeBigDirectory } from './files-fixtures.mjs';

const browser = useChromium();
const HOME = `/home/${USER2.username}`;
const DIRECTORIES = ['dir-1', 'dir-2', 'dir-3', 'dir-4', 'dir-5', 'dir-6', 'dir-7', 'dir-8', 'link-to-dir', '目录 甲'];

let big;
before(async () => {
  big = await makeBigDirectory(USER2);
});
after(() => big?.remove());

const rowNames = (page) => page.$$eval('.file-table tbody tr', (rows) => rows.map((row) => row.dataset.name));
const count = (page) => page.textContent('.files-page .filter-count');
const sortState = (page, column) => page.getAttribute(`.file-table th[data-sort="${column}"]`, 'aria-sort');

async function waitPath(page, want) {
  await page.waitForFunction((path) => document.querySelector('.files-page .current-path')?.textContent === path, want);
}

async function waitFirstRows(page, names) {
  await page.waitForFunction(
    (want) => {
      const shown = [...document.querySelectorAll('.file-table tbody tr')].map((row) => row.dataset.name);
      return want.every((name, i) => shown[i] === name);
    },
    names,
    { timeout: 20000 },
  );
}

// Directories are made in one go: their times may tie, so only the place of one row is waited for.
function waitRowAt(page, index, name) {
  return page.waitForSelector(`.file-table tbody tr:nth-child(${index + 1})[data-name="${name}"]`);
}

async function sortBy(page, column) {
  await page.click(`.file-table th[data-sort="${column}"] button`);
}

describe('a directory of 100,000 entries', () => {
  test('a window of rows, the end by scrolling, sorting that stays, and the filter', () =>
    withWeb(async (web) => {
      await connectedProfile(web, '大目录', USER2);
      const { page, errors } = await openApp(browser(), web);
      const dir = `${HOME}/${big.name}`;
      await openPageByNav(page, 'files');
      await waitPath(page, HOME);
      await page.dblclick(`.file-table tr[data-name="${big.name}"]`);
      await waitPath(page, dir);
      await waitFirstRows(page, [...DIRECTORIES, 'dangling', 'file-000001']);

      // ".hidden" is not shown; only the rows near the view are in the document.
      assert.equal(await count(page), '99,999 / 99,999');
      const rendered = (await rowNames(page)).length;
      assert.ok(rendered > 10 && rendered < 200, `${rendered} rows rendered`);
      assert.equal(await sortState(page, 'name'), 'ascending');
      for (const size of [
        { width: 820, height: 600 },
        { width: 1280, height: 800 },
        { width: 1920, height: 1080 },
      ]) {
        await page.setViewportSize(size);
        await page.waitForTimeout(100);
        await page.screenshot({ path: `${SHOTS}/files-big-directory-${size.width}.png` });
      }

      // The last entry, by scrolling to the end.
      await page.$eval('.files-page .table-card', (card) => {
        card.scrollTop = card.scrollHeight;
      });
      await page.waitForSelector('.file-table tr[data-name="空格 名.txt"]');
      const atEnd = await rowNames(page);
      assert.equal(atEnd.at(-1), '空格 名.txt');
      assert.ok(atEnd.length < 200, `${atEnd.length} rows rendered at the end`);
      await page.screenshot({ path: `${SHOTS}/files-big-directory-end-1920.png` });

      // Directories stay first; a second click turns the order round.
      await sortBy(page, 'size');
      await waitFirstRows(page, [...DIRECTORIES, 'file-000001', 'file-000002']);
      assert.equal(await page.$eval('.files-page .table-card', (card) => card.scrollTop), 0);
      await sortBy(page, 'size');
      await waitFirstRows(page, [...DIRECTORIES, 'Sized-large', 'sized-small', 'dangling', 'link-out', '空格 名.txt']);
      assert.equal(await sortState(page, 'size'), 'descending');
      await sortBy(page, 'time');
      await waitRowAt(page, DIRECTORIES.length, 'old-file');
      await page.screenshot({ path: `${SHOTS}/files-big-directory-time-1920.png` });

      // Into a subdirectory and back: the sort stays.
      await page.dblclick('.file-table tr[data-name="dir-1"]');
      await waitPath(page, `${dir}/dir-1`);
      assert.equal(await sortState(page, 'time'), 'ascending');
      await page.click('.files-page .up-button');
      await waitPath(page, dir);
      await waitRowAt(page, DIRECTORIES.length, 'old-file');
      assert.equal(await sortState(page, 'time'), 'ascending');

      // The filter: any case, counted, and Escape empties it.
      await sortBy(page, 'name');
      await page.fill('.files-page .filter-input', 'FILE-0999');
      await page.waitForFunction(
        () => document.querySelector('.files-page .filter-count')?.textContent === '84 / 99,999',
      );
      const filtered = await rowNames(page);
      assert.equal(filtered.length, 84);
      assert.deepEqual([filtered[0], filtered.at(-1)], ['file-099900', 'file-099983']);
      await page.screenshot({ path: `${SHOTS}/files-big-directory-filter-1920.png` });
      await page.press('.files-page .filter-input', 'Escape');
      assert.equal(await page.inputValue('.files-page .filter-input'), '');
      await page.waitForFunction(
        () => document.querySelector('.files-page .filter-count')?.textContent === '99,999 / 99,999',
      );
      await waitFirstRows(page, [...DIRECTORIES, 'dangling']);
      assert.deepEqual(errors, []);
      await page.close();
    }));
});
