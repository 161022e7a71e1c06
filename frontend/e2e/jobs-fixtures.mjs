// What the job and submission browser tests share: a connected app, waiting for
// notices, and reading the job table.
import assert from 'node:assert/strict';
import { USER1, connectedProfile } from './cluster-fixtures.mjs';
import { openApp } from './harness.mjs';

// Saves a profile for the first test user, connects it and opens the page on
// it; returns what openApp does and the profile.
export async function openConnectedApp(browser, web, size) {
  const profile = await connectedProfile(web, '主集群', USER1);
  return { ...(await openApp(browser, web, size)), profile };
}

export async function openPageByNav(page, key) {
  await page.click(`.nav-item[data-page="${key}"]`);
  // The page's own element: a page is mounted once its code has arrived.
  await page.waitForSelector(`.page[data-page="${key}"] > *`, { state: 'visible' });
}

// The state label of a job's row in the job list, or null when the row is absent.
export function rowState(page, id) {
  return page.evaluate(
    (jobId) => document.querySelector(`.jobs-table tr[data-job-id="${jobId}"] .state`)?.textContent.trim() ?? null,
    id,
  );
}

// Refreshes the job list until the job's row shows one of the labels.
export async function waitRowState(page, id, labels, timeout = 60000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const label = await rowState(page, id);
    if (labels.includes(label)) return label;
    if (Date.now() > deadline) assert.fail(`job ${id} shows ${label}, not one of ${labels}`);
    await page.waitForTimeout(700);
    await page.click('.refresh-button:not(:disabled)');
  }
}

// Asserts that nothing of the page scrolls: tables scroll inside their card.
export async function assertPageDoesNotScroll(page, key) {
  const overflow = await page.evaluate((pageKey) => {
    const section = document.querySelector(`.page[data-page="${pageKey}"]`);
    return {
      scroll: section.scrollHeight,
      client: section.clientHeight,
      doc: document.documentElement.scrollHeight - innerHeight,
    };
  }, key);
  assert.ok(overflow.scroll <= overflow.client + 1, `${key} page scrolls: ${JSON.stringify(overflow)}`);
  assert.ok(overflow.doc <= 0, 'the document does not scroll');
}

// Asserts that a table fits its card: every column shows without scrolling sideways.
export async function assertTableFits(page, selector) {
  const fit = await page.$eval(selector, (card) => ({ client: card.clientWidth, scroll: card.scrollWidth }));
  assert.ok(fit.scroll <= fit.client, `${selector} scrolls sideways: ${JSON.stringify(fit)}`);
}

// A fresh name for this run's directories and jobs.
export function uniqueName(stem) {
  return `${stem}-${Date.now().toString(36)}${Math.floor(Math.random() * 1000)}`;
}

// Submits a one-task job through the back end, as the submission form would;
// `request` overrides any field (partition, time limit, tasks).
export function submitThroughBackEnd(web, profile, jobName, command, request = {}) {
  return web.call('SubmitJob', {
    clusterId: profile.id,
    jobName,
    partition: 'cpu',
    timeLimit: '',
    nodes: 1,
    tasksPerNode: 1,
    tasks: 1,
    cpusPerTask: 1,
    memory: '',
    workDir: '',
    environment: '',
    command,
    ...request,
  });
}
