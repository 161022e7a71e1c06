// Frame times of the jobs page while it renders 10,000 jobs and the table is
// scrolled from top to bottom, in Chromium through veltra-web. The page is
// connected to the test cluster for real; only ListJobs' answer is replaced
// by a list of 10,000 jobs. Frames are the gaps between animation frames.
// Prints one JSON row (see bench_rows.hpp) on standard output.
//   node bench/jobs_render.mjs [rounds]   ($VELTRA_WEB_BIN: the veltra-web to use)
import { USER1, connectedProfile } from '../frontend/e2e/cluster-fixtures.mjs';
import { launchChromium, openApp, startVeltraWeb } from '../frontend/e2e/harness.mjs';
import { madeUpJobs } from './made_up_jobs.mjs';
import { printMillisRow, recordFrames } from './page_frames.mjs';

const JOBS = 10000;
const rounds = Math.max(5, Number(process.argv[2]) || 5);

// Once the first job shows, scrolls the table's card to the bottom in steps,
// one a frame, then back up.
async function scrollTable(firstId) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const deadline = performance.now() + 60000;
  while (!document.querySelector(`.jobs-table tr[data-job-id="${firstId}"]`)) {
    if (performance.now() > deadline) throw new Error('the jobs page showed no jobs within 60 s');
    await frame();
  }
  const card = document.querySelector('.jobs-table');
  await window.benchScrollThrough(card, Math.max(200, card.clientHeight));
}

async function main() {
  const web = await startVeltraWeb();
  const browser = await launchChromium();
  const longest = [];
  try {
    await connectedProfile(web, 'bench', USER1);
    const body = JSON.stringify({ ok: true, result: madeUpJobs(JOBS) });
    for (let round = 0; round < rounds; round++) {
      const { page } = await openApp(browser, web);
      await page.route('**/api/call/ListJobs', (route) => route.fulfill({ contentType: 'application/json', body }));
      await page.evaluate(recordFrames);
      await page.waitForTimeout(300);
      const start = await page.evaluate(() => performance.now());
      await page.click('.nav-item[data-page="jobs"]');
      await page.evaluate(scrollTable, String(200000 + JOBS));
      const frames = await page.evaluate((from) => window.benchFrames.filter((t) => t >= from), start);
      const gaps = frames.map((t, i) => ({ at: t - start, gap: t - (i === 0 ? start : frames[i - 1]) }));
      gaps.sort((a, b) => b.gap - a.gap);
      const worst = gaps.length > 0 ? gaps[0].gap : Infinity;
      longest.push(worst);
      const top = gaps.slice(0, 3).map((g) => `${g.gap.toFixed(0)} ms at ${g.at.toFixed(0)} ms`).join(', ');
      process.stderr.write(`jobs_render: round ${round + 1} of ${rounds}: longest frames ${top} of ${frames.length}\n`);
      await page.close();
    }
  } finally {
    await browser.close();
    await web.stop();
  }
  printMillisRow(`jobs page: ${JOBS.toLocaleString('en')} rows render and scroll, longest frame`, longest, 100);
}

await main();
