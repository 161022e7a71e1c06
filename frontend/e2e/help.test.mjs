// The sidebar's help button and the help document that comes with the
// client, in Chromium against veltra-web (which serves the document under
// /help/ when the build names no help centre).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openApp, SHOTS, useChromium, useVeltraWeb } from './harness.mjs';

const browser = useChromium();
const web = useVeltraWeb({ scriptedDialogs: true });

// Everything the document loads must come from the document itself.
function watchRequests(tab) {
  const failed = [];
  tab.on('requestfailed', (request) => failed.push(request.url()));
  tab.on('response', (response) => {
    if (response.status() >= 400) failed.push(`${response.status()} ${response.url()}`);
  });
  return failed;
}

test('the help button opens the help document through the host, in a new tab', async () => {
  const { page, errors } = await openApp(browser(), web());
  const helpURL = `${web().baseUrl}/help/index.html`;
  const [tab] = await Promise.all([page.context().waitForEvent('page'), page.click('.help-button')]);
  const failed = watchRequests(tab);
  await tab.waitForLoadState('load');
  assert.equal(tab.url(), helpURL);
  assert.deepEqual(await web().openedURLs(), [helpURL]);
  assert.equal(await page.locator('.notice').count(), 0, 'no notice on the page');
  assert.deepEqual(errors, []);

  assert.equal(await tab.title(), 'Veltra 帮助');
  assert.equal(await tab.getAttribute('html', 'lang'), 'zh-CN');
  // The style sheet applied, and every entry of the contents leads to its section.
  assert.equal(await tab.evaluate(() => getComputedStyle(document.querySelector('.layout')).display), 'grid');
  const targets = await tab.$$eval('a[href^="#"]', (links) => links.map((a) => a.getAttribute('href').slice(1)));
  assert.ok(targets.length >= 15, `contents links: ${targets.length}`);
  for (const id of targets) assert.equal(await tab.locator(`[id="${id}"]`).count(), 1, `section #${id}`);
  assert.deepEqual(failed, []);
  await page.close();

  // How it reads at the three widths of the desktop window.
  for (const width of [820, 1280, 1920]) {
    await tab.setViewportSize({ width, height: 900 });
    await tab.screenshot({ path: path.join(SHOTS, `help-document-${width}.png`) });
  }
  await tab.setViewportSize({ width: 1280, height: 900 });
  await tab.goto(`${helpURL}#troubleshooting`);
  await tab.screenshot({ path: path.join(SHOTS, 'help-document-troubleshooting.png') });
  await tab.close();
});
