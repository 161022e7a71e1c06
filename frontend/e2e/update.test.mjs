// Update prompts in Chromium against veltra-web checking a local HTTPS update
// host: the optional, forced and silent updates, the skipped version, "稍后提醒"
// during a download, and installations that succeed or fail.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { SHOTS, holdCalls, useChromium, waitClusterList, waitNotice } from './harness.mjs';
import { startUpdateHost, startUpdatingWeb, zip } from './update-fixtures.mjs';

const browser = useChromium();
let host;

before(async () => {
  host = await startUpdateHost();
});

after(async () => {
  await host?.close();
});

// Bytes that make a download take more than one read.
const PAYLOAD = Buffer.alloc(600 * 1024, 'p');
const STALL_AT = 200 * 1024;

// A package whose veltra-web writes `marker` when it starts.
function packageStarting(marker) {
  return zip([
    { name: 'README.txt', data: 'Veltra 0.9.5' },
    { name: 'bin/veltra-web', data: `#!/bin/sh\necho "$0" > '${marker}'\n`, mode: 0o755 },
    { name: 'share/payload.bin', data: PAYLOAD },
  ]);
}

const plainPackage = () => zip([{ name: 'share/payload.bin', data: PAYLOAD }]);

// One veltra-web for the test, stopped afterwards however the test ends.
async function withWeb(options, body) {
  const web = await startUpdatingWeb(host, options);
  try {
    return await body(web);
  } finally {
    await web.stop();
  }
}

// Opens the page and waits until both the cluster list and the silent update
// check have been answered. Records the operations the page calls.
async function openPage(web, { width = 1280, height = 800 } = {}) {
  const page = await browser().newPage();
  const errors = [];
  const calls = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('request', (request) => {
    const match = /\/api\/call\/(\w+)$/.exec(request.url());
    if (match) calls.push(match[1]);
  });
  await page.setViewportSize({ width, height });
  await reload(page, () => page.goto(web.url));
  return { page, errors, count: (name) => calls.filter((called) => called === name).length };
}

async function reload(page, navigate = () => page.reload()) {
  const checked = page.waitForResponse((response) => response.url().endsWith('/api/call/CheckForUpdates'));
  await navigate();
  await checked;
  await waitClusterList(page);
}

const dialog = '.update-dialog';
const text = (page, selector) => page.textContent(`${dialog} ${selector}`).then((t) => t.trim());
const buttons = (page) =>
  page.$$eval(`${dialog} .modal-actions button`, (list) => list.map((b) => b.textContent.trim()));
const waitMain = (page, label) =>
  page.waitForFunction(
    ([selector, wanted]) => document.querySelector(selector)?.textContent.trim() === wanted,
    [`${dialog} .update-main`, label],
    { timeout: 20000 },
  );

async function waitUntil(condition, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`not reached within ${timeoutMs} ms: ${condition}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The value of `promise`, or a failure when it takes longer than `ms`.
async function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: not within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// The text of a file once a whole line has been written to it.
async function waitLine(file) {
  let text = '';
  await waitUntil(async () => {
    text = await readFile(file, 'utf8').catch(() => '');
    return text.endsWith('\n');
  });
  return text;
}

describe('update prompts', () => {
  test('an optional update is offered after start, downloads with its progress and waits to be installed', () =>
    withWeb({}, async (web) => {
      await host.publish({ versionCode: 905, notes: '作业列表刷新更快\n新增更新提示', pkg: plainPackage() });
      host.stallPackage(STALL_AT);
      const { page, errors, count } = await openPage(web);
      await page.waitForSelector(dialog);
      assert.equal(await text(page, '.update-label'), '发现新版本');
      assert.equal(await text(page, '.update-title'), 'Veltra 0.9.5');
      assert.equal(await text(page, '.update-current'), '当前版本 0.9.4 · linux-x64');
      assert.equal(await text(page, '.notes-text'), '作业列表刷新更快\n新增更新提示');
      assert.equal(await text(page, '.package-size'), `安装包 ${(PAYLOAD.length / 1024).toFixed(0)} KB`);
      assert.equal(await text(page, '.package-check'), '数字签名已验证');
      assert.equal(await page.locator(`${dialog} .forced-warning, ${dialog} .security-note`).count(), 0);
      assert.deepEqual(await buttons(page), ['手动下载', '忽略此版本', '稍后提醒', '立即更新']);
      assert.equal(count('StartUpdateDownload'), 0, 'an optional update waits for the user');
      await page.mouse.click(4, 4);
      assert.equal(await page.locator(dialog).count(), 1, 'a click on the backdrop does nothing');
      await page.screenshot({ path: `${SHOTS}/update-offered-1280.png` });
      await page.setViewportSize({ width: 820, height: 460 });
      await page.screenshot({ path: `${SHOTS}/update-offered-820.png` });

      await page.click(`${dialog} .update-main`);
      await waitMain(page, '正在下载…');
      assert.ok(await page.isDisabled(`${dialog} .update-main`));
      assert.deepEqual(await buttons(page), ['手动下载', '忽略此版本', '稍后提醒', '取消下载', '正在下载…']);
      await page.waitForFunction(
        (selector) =>
          /^\d+ KB \/ 600 KB · .+\/s$/.test(document.querySelector(selector)?.textContent.trim().replace(/\s+/g, ' ')),
        `${dialog} .progress-bytes`,
      );
      assert.equal(await text(page, '.progress-message'), '正在下载更新');
      await page.screenshot({ path: `${SHOTS}/update-downloading-820.png` });

      host.releasePackage();
      await waitMain(page, '安装并重启');
      assert.equal(await text(page, '.progress-share'), '100%');
      assert.equal(await text(page, '.progress-message'), '更新包已下载并通过校验');
      assert.equal(await page.locator(`${dialog} .progress-bytes, ${dialog} .cancel-download`).count(), 0);
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.screenshot({ path: `${SHOTS}/update-ready-1280.png` });
      assert.equal(count('InstallDownloadedUpdate'), 0);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('a skipped version stays hidden from the silent check and the manual check offers it again', () =>
    withWeb({}, async (web) => {
      await host.publish({ versionCode: 905, pkg: plainPackage() });
      const { page, errors } = await openPage(web);
      await page.click(`${dialog} .skip-version`);
      await page.waitForSelector(dialog, { state: 'detached' });
      assert.equal(await page.evaluate(() => localStorage.getItem('veltra-skipped-update')), '905');

      await reload(page);
      await page.waitForTimeout(300);
      assert.equal(await page.locator(dialog).count(), 0, 'the skipped version came back after a restart');

      const check = await holdCalls(page, 'CheckForUpdates');
      await page.click('.update-button');
      await check.held;
      assert.equal((await page.textContent('.update-button')).trim(), '正在检查…');
      assert.equal(await page.getAttribute('.update-button', 'title'), '正在检查更新');
      assert.ok(await page.isDisabled('.update-button'));
      check.release();
      await page.waitForSelector(dialog);
      assert.equal(await text(page, '.update-title'), 'Veltra 0.9.5');
      assert.equal(await page.isDisabled('.update-button'), false);
      await page.click(`${dialog} .remind-later`);
      await page.waitForSelector(dialog, { state: 'detached' });
      await page.unroute('**/api/call/CheckForUpdates');

      await host.publish({ versionCode: 904, pkg: plainPackage() });
      await page.click('.update-button');
      await waitNotice(page, 'success', /^当前已是最新版本 0\.9\.4$/);
      host.answerManifest(503);
      await page.click('.update-button');
      await waitNotice(page, 'error', /^检查更新失败：更新服务器返回 HTTP 503$/);
      assert.equal(await page.locator(dialog).count(), 0);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('a forced update downloads at once, offers only installing or quitting, and installs itself', async () => {
    const markerDir = await mkdtemp(path.join(tmpdir(), 'veltra-new-client-'));
    const marker = path.join(markerDir, 'started');
    try {
      await withWeb({ copy: true }, async (web) => {
        await host.publish({ versionCode: 905, policy: 'force', pkg: packageStarting(marker) });
        host.stallPackage(STALL_AT);
        const { page, errors, count } = await openPage(web, { width: 820, height: 460 });
        await page.waitForSelector(`${dialog}.forced`);
        assert.equal(await text(page, '.update-label'), '必须更新');
        assert.equal(await text(page, '.forced-warning'), '当前版本已停止支持，完成更新后才能继续使用。');
        await waitMain(page, '正在下载…');
        assert.equal(count('StartUpdateDownload'), 1, 'the download starts without a click');
        assert.deepEqual(await buttons(page), ['手动下载', '退出软件', '正在下载…']);
        await page.keyboard.press('Escape');
        await page.mouse.click(4, 4);
        assert.equal(await page.locator(dialog).count(), 1, 'a forced update cannot be dismissed');
        await page.screenshot({ path: `${SHOTS}/update-forced-820.png` });

        host.releasePackage();
        const { code } = await within(web.exited, 30000, 'veltra-web quitting for the installer');
        assert.equal(code, 0, 'veltra-web quits once the installer runs');
        assert.equal(count('InstallDownloadedUpdate'), 1, 'installed without a click');
        const installed = path.join(web.programDir, 'veltra-web');
        assert.equal((await waitLine(marker)).trim(), installed);
        assert.match(await readFile(installed, 'utf8'), /^#!\/bin\/sh\n/);
        // The installer removes the backup, the staging directory and itself last.
        const cache = path.join(web.programDir, 'cache', 'Veltra', 'updates');
        await waitUntil(async () => (await readdir(cache)).every((name) => name.endsWith('.zip')));
        assert.deepEqual(await readdir(web.programDir), ['cache', 'veltra-web']);
        assert.deepEqual(errors, []);
        await page.close();
      });
    } finally {
      await rm(markerDir, { recursive: true, force: true });
    }
  });

  test('a silent download starts with the dialog and the optional update then waits for the user', () =>
    withWeb({}, async (web) => {
      await host.publish({ versionCode: 906, silentDownload: true, pkg: plainPackage() });
      const { page, errors, count } = await openPage(web);
      await waitMain(page, '安装并重启');
      assert.equal(count('StartUpdateDownload'), 1);
      await page.waitForTimeout(1200);
      assert.equal(count('InstallDownloadedUpdate'), 0);
      assert.equal(await text(page, '.update-title'), 'Veltra 0.9.6');
      assert.deepEqual(errors, []);
      await page.close();
    }));

  // The "cancelled" event and the answer to CancelUpdateDownload travel on
  // different connections; the answer is held here so that the event comes
  // first. (The page's unit tests take the other order.)
  test('"稍后提醒" during a download cancels it, shows the cancellation while waiting and closes', () =>
    withWeb({}, async (web) => {
      await host.publish({ versionCode: 905, pkg: plainPackage() });
      host.stallPackage(STALL_AT);
      const { page, errors, count } = await openPage(web);
      await page.click(`${dialog} .update-main`);
      await waitMain(page, '正在下载…');
      let answer;
      const answered = new Promise((resolve) => {
        answer = resolve;
      });
      await page.route('**/api/call/CancelUpdateDownload', async (route) => {
        const response = await route.fetch();
        await answered;
        await route.fulfill({ response });
      });
      await page.click(`${dialog} .remind-later`);
      await page.waitForFunction(
        (selector) => document.querySelector(selector)?.textContent.trim() === '更新下载已取消',
        `${dialog} .progress-message`,
      );
      assert.equal(await text(page, '.progress-share'), '0.0%');
      assert.equal(await text(page, '.update-main'), '立即更新');
      assert.equal(await page.locator(`${dialog} .update-error, ${dialog} .cancel-download`).count(), 0);
      answer();
      await page.waitForSelector(dialog, { state: 'detached' });
      assert.equal(count('CancelUpdateDownload'), 1);
      const cache = path.join(web.programDir, 'cache', 'Veltra', 'updates');
      assert.deepEqual(await readdir(cache), [], 'the temporary download file is gone');

      await page.click('.update-button');
      await page.waitForSelector(dialog);
      assert.equal(
        await page.locator(`${dialog} .update-progress`).count(),
        0,
        'the closed dialog forgot its progress',
      );
      assert.equal(await text(page, '.update-main'), '立即更新');
      host.releasePackage();
      await page.click(`${dialog} .update-main`);
      await waitMain(page, '安装并重启');
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('a failed installation keeps the dialog open with the message and enables the button again', () =>
    withWeb({ copy: true }, async (web) => {
      await host.publish({ versionCode: 905, pkg: zip([{ name: 'veltra', data: '#!/bin/sh\n', mode: 0o755 }]) });
      const { page, errors, count } = await openPage(web);
      await page.click(`${dialog} .update-main`);
      await waitMain(page, '安装并重启');
      await page.click(`${dialog} .update-main`);
      await page.waitForSelector(`${dialog} .update-error`);
      assert.equal(await text(page, '.update-error'), 'Linux 更新包中未找到 veltra 可执行文件');
      assert.equal(await page.isDisabled(`${dialog} .update-main`), false);
      assert.equal(await text(page, '.update-main'), '安装并重启');
      assert.equal(count('InstallDownloadedUpdate'), 1);
      assert.equal(web.process.exitCode, null, 'veltra-web keeps running');
      const cache = path.join(web.programDir, 'cache', 'Veltra', 'updates');
      assert.deepEqual(
        (await readdir(cache)).filter((name) => !name.endsWith('.zip')),
        [],
        'the staging directory is gone',
      );
      await page.screenshot({ path: `${SHOTS}/update-install-failed-1280.png` });
      assert.deepEqual(errors, []);
      await page.close();
    }));

  for (const [service, item, message] of [
    ['none', '检查更新', '此版本未配置更新服务'],
    ['packageManager', '由 apt 更新', '此版本由系统软件包管理器更新（apt）'],
  ]) {
    test(`a build whose updates are "${service}" never asks the update host, says so and tells of a failed install`, () =>
      withWeb({ service }, async (web) => {
        await host.publish({ versionCode: 905, pkg: plainPackage() });
        // Left by the installer script when the client it had installed did not start.
        await mkdir(web.cacheDir, { recursive: true });
        await writeFile(path.join(web.cacheDir, 'install-failed'), 'start\n');
        const asked = host.requests.length;
        const page = await browser().newPage();
        const calls = [];
        page.on('request', (request) => {
          const match = /\/api\/call\/(\w+)$/.exec(request.url());
          if (match) calls.push(match[1]);
        });
        const told = page.waitForResponse((response) => response.url().endsWith('/api/call/GetUpdateState'));
        await page.goto(web.url);
        await told;
        await waitClusterList(page);
        assert.equal(
          await waitNotice(page, 'error', /^上次更新/),
          '上次更新未能完成：新版本无法启动，已恢复原来的版本',
        );
        const button = page.locator('.update-button');
        assert.equal(await button.getAttribute('title'), message);
        assert.equal((await button.locator('.nav-label').textContent()).trim(), item);

        await page.click('.notice.error .notice-close');
        await button.click();
        assert.equal(await waitNotice(page, 'success', /./), message);
        assert.equal(await page.locator('.notice.error').count(), 0);
        assert.equal(await page.locator(dialog).count(), 0);
        await page.screenshot({ path: path.join(SHOTS, `update-service-${service}.png`) });
        assert.deepEqual(
          calls.filter((name) => name === 'CheckForUpdates'),
          [],
        );
        assert.deepEqual(host.requests.slice(asked), []);
        await page.close();
      }));
  }
});
