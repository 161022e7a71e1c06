// The dark theme: it follows the desktop's preference, the display settings
// force either theme, and every page keeps readable contrast in dark.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, it } from 'node:test';
import { USER1, runAsUser, withWeb } from './cluster-fixtures.mjs';
import { fileRow } from './files-fixtures.mjs';
import { SHOTS, openApp, useChromium } from './harness.mjs';
import { openConnectedApp, openPageByNav, uniqueName } from './jobs-fixtures.mjs';
import { openShell } from './terminal-fixtures.mjs';

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const PAGES = ['dashboard', 'jobs', 'accounting', 'submit', 'repository', 'shell', 'files', 'clusters', 'display'];
const WIDTHS = [820, 1280, 1920];
// A dialog of each kind: the page, the button that opens it, what it shows once open.
const DIALOGS = [
  ['dashboard', '.add-core-hours', '.core-hour-dialog'],
  ['accounting', '.accounting-page .detail-button', '.record-dialog'],
  ['accounting', '.accounting-page .log-button', '.log-dialog .log-body'],
  ['clusters', '.cluster-card .delete-button', '.delete-dialog'],
];

const browser = useChromium();

// The theme shown and the colour scheme the form controls and scroll bars take.
function shownTheme(page) {
  return page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    scheme: getComputedStyle(document.documentElement).colorScheme,
    background: getComputedStyle(document.querySelector('.app-frame')).backgroundColor,
  }));
}

async function chooseTheme(page, value) {
  await page.click(`.choice[data-theme-choice="${value}"]`);
  await page.waitForFunction(
    (want) => document.querySelector(`.choice[data-theme-choice="${want}"]`)?.getAttribute('aria-pressed') === 'true',
    value,
  );
}

// Waits until the shown page has nothing left loading.
async function settle(page, key) {
  await page.waitForFunction((pageKey) => !document.querySelector(`.page[data-page="${pageKey}"] .spinner`), key, {
    timeout: 20000,
  });
}

// axe-core's colour contrast rule (AA, 4.5:1 for text) on the shown page and the frame around it.
async function contrastViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: axePath });
  return page.evaluate(async () => {
    const hidden = [...document.querySelectorAll('.page')].filter((el) => el.offsetParent === null);
    const result = await window.axe.run(
      { include: [document.body], exclude: hidden },
      { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] },
    );
    return result.violations.flatMap((violation) =>
      violation.nodes.map((node) => `${node.target.join(' ')}: ${node.any.map((check) => check.message).join('; ')}`),
    );
  });
}

describe('dark theme', () => {
  it('follows the desktop until the display settings force light or dark, and keeps the choice', async () => {
    await withWeb(async (web) => {
      const { page, errors } = await openApp(browser(), web);
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      const dark = await shownTheme(page);
      assert.equal(dark.scheme, 'dark');

      await page.emulateMedia({ colorScheme: 'light' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
      const light = await shownTheme(page);
      assert.equal(light.scheme, 'light');
      assert.notEqual(light.background, dark.background);

      await openPageByNav(page, 'display');
      await chooseTheme(page, 'dark');
      assert.deepEqual(await shownTheme(page), dark);
      // A forced theme stays when the desktop changes its preference, and after a restart of the page.
      await page.emulateMedia({ colorScheme: 'dark' });
      await chooseTheme(page, 'light');
      assert.deepEqual(await shownTheme(page), light);
      await page.reload();
      await page.waitForSelector('.app-frame');
      assert.deepEqual(await shownTheme(page), light);

      await openPageByNav(page, 'display');
      await chooseTheme(page, 'system');
      assert.deepEqual(await shownTheme(page), dark);
      assert.deepEqual(errors, []);
      await page.close();
    });
  });

  it('shows every page and the text editor in dark with AA contrast, the terminal in the dark colours', async () => {
    const dir = uniqueName('dark-editor');
    runAsUser(USER1, `mkdir ${dir} && cat > ${dir}/job.sh`, SCRIPT);
    try {
      await withWeb((web) => darkPages(web, dir));
    } finally {
      runAsUser(USER1, `rm -rf ${dir}`);
    }
  });
});

// Walks every page in dark, then opens the script in `dir` in the text editor.
async function darkPages(web, dir) {
  const { page, errors } = await openConnectedApp(browser(), web, { width: 1280, height: 800 });
  await page.emulateMedia({ colorScheme: 'light' });
  await openShell(page);
  const lightTerminal = await terminalColours(page);
  assert.equal(lightTerminal.shown, hexToRgb(lightTerminal.wanted));
  // The open terminal takes the dark colours when the theme changes.
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  const darkTerminal = await terminalColours(page);
  assert.notEqual(darkTerminal.wanted, lightTerminal.wanted);
  assert.equal(darkTerminal.shown, hexToRgb(darkTerminal.wanted));

  const found = [];
  for (const key of PAGES) {
    await openPageByNav(page, key);
    await settle(page, key);
    for (const width of WIDTHS) {
      await page.setViewportSize({ width, height: 800 });
      await page.screenshot({ path: `${SHOTS}/dark-${key}-${width}.png` });
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    for (const violation of await contrastViolations(page)) found.push(`${key}: ${violation}`);
  }

  // Dialogs over the pages: opened by their button, checked, closed with Escape.
  for (const [key, button, dialog] of DIALOGS) {
    await openPageByNav(page, key);
    await page.click(button);
    await page.waitForSelector(dialog);
    await settle(page, key);
    await page.screenshot({ path: `${SHOTS}/dark-${dialog.split(' ')[0].slice(1)}-1280.png` });
    for (const violation of await contrastViolations(page)) found.push(`${dialog}: ${violation}`);
    await page.keyboard.press('Escape');
    await page.waitForSelector(dialog, { state: 'detached' });
  }

  // The text editor's shell highlighting, in the dark colours too.
  await openPageByNav(page, 'files');
  await page.fill('.files-page .filter-input', dir);
  await page.dblclick(fileRow(dir));
  await page.click(`${fileRow('job.sh')} .edit-button`);
  await page.waitForSelector('.text-editor-dialog .cm-line span');
  // With the search panel open, its fields and buttons are checked as well.
  await page.click('.text-editor-dialog .cm-content');
  await page.keyboard.press('Control+F');
  await page.keyboard.type('part');
  await page.waitForSelector('.text-editor-dialog .cm-search .cm-textfield');
  await page.screenshot({ path: `${SHOTS}/dark-text-editor-1280.png` });
  for (const violation of await contrastViolations(page)) found.push(`text editor: ${violation}`);
  assert.deepEqual(found, []);
  assert.deepEqual(errors, []);
  await page.close();
}

// A script with each kind of word the editor colours.
const SCRIPT = `#!/bin/bash
# 每个分区运行一次
for part in cpu debug; do
  echo "分区 $part" && sleep 1
done
export COUNT=42
`;

// The terminal's background as shown, and the variable it should take.
function terminalColours(page) {
  return page.evaluate(() => ({
    shown: getComputedStyle(document.querySelector('.terminal-container .xterm-scrollable-element')).backgroundColor,
    wanted: getComputedStyle(document.documentElement).getPropertyValue('--terminal-bg').trim(),
  }));
}

function hexToRgb(hex) {
  const [r, g, b] = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}
