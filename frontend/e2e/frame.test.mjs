// The frame of the page in Chromium against veltra-web: boot, navigation,
// display settings and their layout, the connection pop-up, notices, and the
// boot card's failure reports.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startVeltraWeb, useChromium } from './harness.mjs';

const SETTINGS_KEY = 'veltra-display-settings-v1';

const PAGES = [
  { key: 'dashboard', label: '资源总览', title: '资源总览', range: true, refresh: true },
  { key: 'jobs', label: '我的作业', title: '我的作业', range: false, refresh: true },
  { key: 'accounting', label: '作业记录', title: '作业记录', range: true, refresh: true },
  { key: 'submit', label: '提交作业', title: '提交新作业', range: false, refresh: false },
  { key: 'repository', label: '应用仓库', title: '应用仓库', range: false, refresh: false },
  { key: 'shell', label: '在线 Shell', title: '在线 Shell', range: false, refresh: false },
  { key: 'files', label: '文件管理', title: '文件管理', range: false, refresh: false },
  { key: 'clusters', label: '集群设置', title: '集群设置', range: false, refresh: false },
  { key: 'display', label: '显示设置', title: '显示设置', range: false, refresh: false },
];

let web;
const browser = useChromium();

before(async () => {
  web = await startVeltraWeb();
});

after(async () => {
  await web?.stop();
});

// Opens the page in a new tab of the given size, with the given stored
// display settings (text, or null for none), and waits for the frame.
async function openFrame({ width = 1280, height = 800, storedSettings = null, route } = {}) {
  const page = await browser().newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.setViewportSize({ width, height });
  if (route)
    await page.route(route.url, (request) => request.fulfill({ contentType: 'text/javascript', body: route.body }));
  await page.goto(web.url);
  await page.evaluate(
    ([key, text]) => {
      localStorage.clear();
      if (text !== null) localStorage.setItem(key, text);
    },
    [SETTINGS_KEY, storedSettings],
  );
  await page.reload();
  if (!route) await page.waitForSelector('.app-frame');
  return { page, errors };
}

async function frameClasses(page) {
  return (await page.getAttribute('.app-frame', 'class')).split(/\s+/).filter(Boolean).sort();
}

// The cluster list has loaded: with no profile the frame shows the cluster settings.
async function waitForClusterSettings(page) {
  await page.waitForFunction(() => document.querySelector('.app-frame h1')?.textContent === '集群设置');
}

describe('boot', () => {
  test('the frame mounts, removes the boot card and opens the cluster settings without profiles', async () => {
    const { page, errors } = await openFrame();
    await waitForClusterSettings(page);
    assert.equal(await page.locator('#boot-screen').count(), 0);
    assert.equal(await page.evaluate(() => window.__corvaneBootError), undefined);
    assert.equal(await page.title(), 'Veltra');
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
    assert.equal(await page.textContent('.brand-version'), 'BETA · v0.9.4');
    assert.equal((await page.textContent('.app-frame .subtitle')).trim(), '添加你的 Slurm 集群');
    assert.equal(await page.getAttribute('.nav-item[data-page="clusters"]', 'aria-current'), 'page');
    assert.equal(await page.locator('.notice').count(), 0, 'no notice after a clean start');
    assert.equal(await page.isDisabled('.update-button'), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  const failures = [
    {
      name: 'a missing host bridge fails the mount with the reason and the place',
      route: { url: '**/page-bridge.js', body: '' },
      expected: '界面启动失败：后端桥接不可用（window.host 未定义）（mounted hook）',
    },
    {
      name: 'an uncaught error of the application code is reported and kept past the time-out',
      route: { url: '**/assets/index.js', body: 'throw new Error("bundle broken")' },
      expected: '界面启动失败：bundle broken',
      global: 'bundle broken',
      waitPastTimeout: true,
    },
    {
      name: 'an unhandled rejection is reported',
      route: { url: '**/assets/index.js', body: 'Promise.reject(new Error("async broken"))' },
      expected: '界面启动失败：async broken',
      global: 'async broken',
    },
    {
      name: 'a frame that never appears asks for the line to be sent after 3 s',
      route: { url: '**/assets/index.js', body: '' },
      expected: '界面启动失败：前端未完成初始化，请将本行文字发给管理员',
      global: '前端未完成初始化，请将本行文字发给管理员',
      waitPastTimeout: true,
    },
  ];
  for (const failure of failures) {
    test(failure.name, async () => {
      const { page } = await openFrame({ route: failure.route });
      await page.waitForFunction(
        (text) => document.getElementById('boot-message')?.textContent === text,
        failure.expected,
        { timeout: 20000 },
      );
      if (failure.waitPastTimeout) {
        await page.waitForTimeout(3300);
        assert.equal(await page.textContent('#boot-message'), failure.expected);
      }
      assert.ok(await page.isVisible('#boot-screen'));
      if (failure.global) assert.equal(await page.evaluate(() => window.__corvaneBootError), failure.global);
      await page.close();
    });
  }

  test('errors after the frame is up go to the error notice and the page stays usable', async () => {
    const page = await browser().newPage();
    // A cluster list the page cannot read fails its load once the frame is up.
    await page.route('**/api/call/ListClusters', (route) =>
      route.fulfill({ contentType: 'application/json', body: '{"ok":true,"result":[null]}' }),
    );
    await page.goto(web.url);
    const errorNotice = () => page.textContent('.notice.error .notice-text');
    await page.waitForSelector('.notice.error');
    assert.match(await errorNotice(), /^界面出现错误：\S/);
    assert.equal(await page.locator('#boot-screen').count(), 0);

    await page.click('.nav-item[data-page="display"]');
    assert.equal(await page.textContent('.app-frame h1'), '显示设置');
    for (const [script, text] of [
      ['setTimeout(() => { throw new Error("late failure") })', '界面出现错误：late failure'],
      ['Promise.reject(new Error("late rejection"))', '界面出现错误：late rejection'],
    ]) {
      await page.addScriptTag({ content: script });
      await page.waitForFunction(
        (want) => document.querySelector('.notice.error .notice-text')?.textContent === want,
        text,
      );
      assert.equal(await page.locator('#boot-screen').count(), 0, text);
    }
    await page.click('.notice.error [aria-label="关闭提示"]');
    assert.equal(await page.locator('.notice').count(), 0);
    await page.close();
  });
});

describe('navigation', () => {
  test('every navigation button switches page; pages stay mounted', async () => {
    const { page, errors } = await openFrame();
    await waitForClusterSettings(page);
    assert.equal(await page.locator('section.page').count(), PAGES.length);
    for (const info of PAGES) {
      const button = page.locator(`.nav-item[data-page="${info.key}"]`);
      assert.equal(await button.getAttribute('title'), info.label);
      await button.click();
      await page.waitForFunction((title) => document.querySelector('.app-frame h1')?.textContent === title, info.title);
      assert.equal(await button.getAttribute('aria-current'), 'page', info.key);
      assert.equal(await page.locator('.nav-item[aria-current="page"]').count(), 1);
      for (const other of PAGES) {
        assert.equal(
          await page.isVisible(`section.page[data-page="${other.key}"]`),
          other.key === info.key,
          `${info.key}: ${other.key}`,
        );
      }
      assert.equal(await page.locator('section.page').count(), PAGES.length, 'switching hides, never unmounts');
      assert.equal(await page.isVisible('.range-switch'), info.range, `${info.key}: range switch`);
      assert.equal(await page.isVisible('.refresh-button'), info.refresh, `${info.key}: refresh`);
      if (info.refresh) assert.ok(await page.isDisabled('.refresh-button'), 'no connection, no refresh');
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a page loads its code when first shown; one whose code fails says so in its place', async () => {
    const page = await browser().newPage();
    const loaded = [];
    page.on('request', (request) => {
      const match = /\/assets\/(\w+Page)\.js$/.exec(request.url());
      if (match) loaded.push(match[1]);
    });
    await page.route('**/assets/JobsPage.js', (route) => route.abort());
    await page.goto(web.url);
    await waitForClusterSettings(page);
    await page.waitForSelector('section.page[data-page="clusters"] .clusters-page');
    assert.deepEqual(loaded, ['ClustersPage'], 'without profiles the first page is the cluster settings, nothing else');

    await page.click('.nav-item[data-page="jobs"]');
    const failed = 'section.page[data-page="jobs"] .page-load-failed';
    await page.waitForSelector(failed);
    assert.equal(await page.textContent(`${failed} h3`), '无法加载本页面');
    assert.notEqual((await page.textContent(`${failed} .page-load-reason`)).trim(), '');
    assert.equal(await page.textContent('.app-frame h1'), '我的作业');

    await page.click('.nav-item[data-page="display"]');
    await page.waitForSelector('section.page[data-page="display"] .display-page');
    assert.equal(await page.isVisible(failed), false);
    assert.deepEqual(loaded, ['ClustersPage', 'JobsPage', 'DisplayPage']);
    await page.close();
  });

  test('the range switch marks the chosen range; 7 days at start', async () => {
    const { page } = await openFrame();
    await waitForClusterSettings(page);
    await page.click('.nav-item[data-page="dashboard"]');
    const active = () => page.textContent('.range-button[aria-pressed="true"]');
    assert.equal((await active()).trim(), '7 天');
    await page.click('.range-button:has-text("今天")');
    assert.equal((await active()).trim(), '今天');
    await page.click('.nav-item[data-page="accounting"]');
    assert.equal((await active()).trim(), '今天', 'the range is shared by the statistics pages');
    await page.close();
  });
});

describe('display settings', () => {
  test('choices are saved under their key and survive a reload', async () => {
    const { page } = await openFrame({ width: 1920, height: 1080 });
    await waitForClusterSettings(page);
    await page.click('.nav-item[data-page="display"]');
    assert.equal(
      (await page.textContent('.display-page .tip')).trim(),
      '显示设置仅保存在当前电脑。拖动窗口、切换显示器或改变系统缩放比例后，自动模式会立即重新判断。',
    );
    await page.click('[data-density="compact"]');
    await page.click('.scale-button:has-text("90%")');
    await page.click('[data-sidebar="collapsed"]');
    const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), SETTINGS_KEY);
    assert.deepEqual(stored, {
      theme: 'system',
      density: 'compact',
      scale: 90,
      sidebar: 'collapsed',
      followQueue: true,
      jobNotifications: true,
    });

    await page.reload();
    await page.waitForSelector('.app-frame');
    assert.deepEqual(await frameClasses(page), ['app-frame', 'layout-compact', 'sidebar-collapsed']);
    assert.match(await page.getAttribute('.app-frame', 'style'), /zoom: 0\.9/);
    await page.click('.nav-item[data-page="display"]');
    assert.equal(await page.getAttribute('[data-density="compact"]', 'aria-pressed'), 'true');
    assert.equal(await page.getAttribute('[data-sidebar="collapsed"]', 'aria-pressed'), 'true');
    assert.equal((await page.textContent('.scale-button[aria-pressed="true"]')).trim(), '90%');

    await page.click('button:has-text("恢复默认")');
    assert.equal(await page.textContent('.notice.success .notice-text'), '显示设置已恢复为默认值');
    assert.deepEqual(await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), SETTINGS_KEY), {
      theme: 'system',
      density: 'auto',
      scale: 100,
      sidebar: 'auto',
      followQueue: true,
      jobNotifications: true,
    });
    assert.deepEqual(await frameClasses(page), ['app-frame', 'layout-comfortable', 'sidebar-expanded']);
    await page.click('.notice.success [aria-label="关闭提示"]');
    assert.equal(await page.locator('.notice').count(), 0);
    await page.close();
  });

  const stored = [
    [
      'scale 75 loads as 100 and keeps the density',
      '{"density":"minimal","scale":75}',
      ['layout-minimal', 'sidebar-collapsed'],
      1,
    ],
    ['unreadable text gives the defaults', '{"density":', ['layout-comfortable', 'sidebar-expanded'], 1],
    [
      'a valid record applies',
      '{"density":"auto","scale":80,"sidebar":"collapsed"}',
      ['layout-comfortable', 'sidebar-collapsed'],
      0.8,
    ],
  ];
  for (const [name, text, classes, zoom] of stored) {
    test(`stored settings: ${name}`, async () => {
      const { page } = await openFrame({ width: 1920, height: 1080, storedSettings: text });
      assert.deepEqual(await frameClasses(page), ['app-frame', ...classes].sort());
      assert.match(await page.getAttribute('.app-frame', 'style'), new RegExp(`zoom: ${zoom};`));
      await page.close();
    });
  }
});

describe('layout', () => {
  const windows = [
    [1200, 700, 100, ['layout-compact', 'sidebar-expanded']],
    [1200, 700, 110, ['layout-compact', 'sidebar-expanded', 'viewport-short']],
    [1200, 700, 80, ['layout-comfortable', 'sidebar-expanded']],
    [820, 460, 100, ['layout-minimal', 'sidebar-collapsed', 'viewport-narrow', 'viewport-short']],
  ];
  for (const [width, height, scale, classes] of windows) {
    test(`a ${width}×${height} window at ${scale}% gives ${classes.join(' ')} and is filled by the frame`, async () => {
      const { page } = await openFrame({ width, height, storedSettings: JSON.stringify({ scale }) });
      assert.deepEqual(await frameClasses(page), ['app-frame', ...classes].sort());
      const fit = await page.evaluate(() => {
        const rect = document.querySelector('.app-frame').getBoundingClientRect();
        const root = document.scrollingElement;
        return {
          width: rect.width,
          height: rect.height,
          scrollWidth: root.scrollWidth,
          scrollHeight: root.scrollHeight,
        };
      });
      assert.ok(Math.abs(fit.width - width) <= 1 && Math.abs(fit.height - height) <= 1, JSON.stringify(fit));
      assert.ok(fit.scrollWidth <= width && fit.scrollHeight <= height, JSON.stringify(fit));
      const sidebarWidth = await page.evaluate(() => document.querySelector('.sidebar').getBoundingClientRect().width);
      const expected = { 'layout-comfortable': 254, 'layout-compact': 218, 'layout-minimal': 196 }[classes[0]];
      const cssWidth = classes.includes('sidebar-collapsed') ? 74 : expected;
      assert.ok(Math.abs(sidebarWidth - cssWidth * (scale / 100)) <= 1, `sidebar ${sidebarWidth}`);
      await page.close();
    });
  }

  test('resizing the window re-derives the layout and an expanding sidebar closes the connection pop-up', async () => {
    const { page } = await openFrame({ width: 820, height: 460 });
    await waitForClusterSettings(page);
    await page.click('.connection-toggle');
    assert.ok(await page.isVisible('.connection-popup'));
    assert.ok((await frameClasses(page)).includes('connection-panel-open'));
    await page.click('.connection-popup [aria-label="关闭连接面板"]');
    assert.equal(await page.locator('.connection-popup').count(), 0);

    await page.click('.connection-toggle');
    await page.click('.nav-item[data-page="display"]');
    assert.equal(await page.locator('.connection-popup').count(), 0, 'switching page closes the pop-up');

    await page.click('.connection-toggle');
    await page.setViewportSize({ width: 1300, height: 760 });
    await page.waitForFunction(() => document.querySelector('.app-frame').classList.contains('layout-comfortable'));
    assert.deepEqual(await frameClasses(page), ['app-frame', 'layout-comfortable', 'sidebar-expanded']);
    assert.equal(await page.locator('.connection-popup').count(), 0);
    assert.ok(await page.isVisible('.connection-panel'));
    await page.close();
  });
});
