// The file page with a directory of 100,000 entries, in Chromium through
// veltra-web connected to the test cluster for real: from the double click
// that opens the directory until its first rows show (ListFiles, the bridge
// and the page together), then the frames while the table scrolls from top
// to bottom and back, is sorted by size and by time and is filtered. Frames
// are the gaps between animation frames.
// Prints its rows as JSON (see bench_rows.hpp) on standard output.
//   node bench/big_directory.mjs [rounds]   ($VELTRA_WEB_BIN: the veltra-web to use)
import { USER1, connectedProfile } from '../frontend/e2e/cluster-fixtures.mjs';
import { makeBigDirectory } from '../frontend/e2e/files-fixtures.mjs';
import { launchChromium, openApp, startVeltraWeb } from '../frontend/e2e/harness.mjs';
import { openPageByNav } from '../frontend/e2e/jobs-fixtures.mjs';
import { printMillisRow, recordFrames } from './page_frames.mjs';

const rounds = Math.max(5, Number(process.argv[2]) || 5);
const HOME = `/home/${USER1.username}`;

// Scrolls the table's card to the bottom in 300 steps, one a frame, then back
// up in twenty; sorts by size, by time and by name again, then filters,
// waiting two frames after each. Marks when each part begins.
async function exercise() {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const mark = (what) => window.benchMarks.push({ what, at: performance.now() });
  window.benchMarks = [];
  const card = document.querySelector('.files-page .table-card');
  mark('scroll');
  await window.benchScrollThrough(card, Math.max(card.clientHeight, card.scrollHeight / 300));
  for (const column of ['size', 'time', 'name']) {
    mark(`sort by ${column}`);
    document.querySelector(`.file-table th[data-sort="${column}"] button`).click();
    await frame();
    await frame();
  }
  const filter = document.querySelector('.files-page .filter-input');
  for (const text of ['f', 'fi', 'file-09', 'file-0999', '']) {
    mark(`filter "${text}"`);
    filter.value = text;
    filter.dispatchEvent(new Event('input'));
    await frame();
    await frame();
  }
  mark('end');
}

// The part of the exercise a moment belongs to.
function partAt(marks, at) {
  return marks.filter((m) => m.at <= at).at(-1)?.what ?? 'before';
}

async function main() {
  const big = await makeBigDirectory(USER1);
  const web = await startVeltraWeb();
  const browser = await launchChromium();
  const opened = [];
  const longest = [];
  try {
    await connectedProfile(web, 'bench', USER1);
    for (let round = 0; round < rounds; round++) {
      const { page } = await openApp(browser, web);
      await openPageByNav(page, 'files');
      await page.waitForFunction((home) => document.querySelector('.files-page .current-path')?.textContent === home, HOME);
      await page.evaluate(recordFrames);
      const start = await page.evaluate(() => performance.now());
      await page.dblclick(`.file-table tr[data-name="${big.name}"]`);
      await page.waitForFunction(() => document.querySelector('.file-table tr[data-name="dir-1"]'), null, {
        polling: 'raf',
        timeout: 60000,
      });
      const shown = await page.evaluate(() => performance.now());
      opened.push(shown - start);
      await page.evaluate(exercise);
      const marks = await page.evaluate(() => window.benchMarks);
      const frames = await page.evaluate((from) => window.benchFrames.filter((t) => t >= from), shown);
      const gaps = frames.slice(1).map((t, i) => ({ part: partAt(marks, frames[i]), gap: t - frames[i] }));
      gaps.sort((a, b) => b.gap - a.gap);
      const worst = gaps.length > 0 ? gaps[0].gap : Infinity;
      longest.push(worst);
      const top = gaps.slice(0, 3).map((g) => `${g.gap.toFixed(0)} ms (${g.part})`).join(', ');
      process.stderr.write(
        `big_directory: round ${round + 1} of ${rounds}: shown after ${(shown - start).toFixed(0)} ms; ` +
          `longest frames ${top} of ${frames.length}\n`,
      );
      await page.close();
    }
  } finally {
    await browser.close();
    await web.stop();
    await big.remove();
  }
  printMillisRow('files page: open a directory of 100,000 entries until its rows show', opened, 3000);
  printMillisRow('files page: 100,000 rows scroll, sort and filter, longest frame', longest, 100);
}

await main();
