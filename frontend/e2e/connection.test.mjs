// The connection panel, the trust dialog and the cluster settings page in
// Chromium, against veltra-web and the local test cluster (testing/cluster up).
// Every test starts its own veltra-web, so profiles never leak between tests.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { SHOTS, openApp, useChromium } from './harness.mjs';
import { MAIN, ROTATE, USER1, USER2, connectDirectly, saveProfile, withWeb } from './cluster-fixtures.mjs';

const run = promisify(execFile);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

const browser = useChromium();

async function storedProfile(web, id) {
  return (await web.call('ListClusters')).find((cluster) => cluster.id === id);
}

// The SHA256 fingerprints of every host key the server offers.
async function serverFingerprints(server) {
  const { stdout } = await run('sh', [
    '-c',
    `ssh-keyscan -p ${server.port} ${server.host} 2>/dev/null | ssh-keygen -lf -`,
  ]);
  return stdout
    .split('\n')
    .map((line) => line.split(' ')[1])
    .filter(Boolean);
}

const text = async (page, selector) => (await page.textContent(selector))?.trim();

async function waitText(page, selector, expected) {
  await page.waitForFunction(
    ([sel, want]) => document.querySelector(sel)?.textContent.trim() === want,
    [selector, expected],
    { timeout: 15000 },
  );
}

const successNotice = (page) => text(page, '.notice.success .notice-text');
const errorNotice = (page) => text(page, '.notice.error .notice-text');
const statusLabel = (page) => text(page, '.connection-panel .status-label');
const statusText = (page) => text(page, '.connection-panel .status-text');

async function waitConnected(page, expected) {
  await waitText(page, '.connection-panel .status-label', expected ? '已连接' : '未连接');
}

// A connection has finished: its notice shows and the dashboard is the current page.
async function waitConnectedNotice(page) {
  await page.waitForFunction(
    () =>
      document.querySelector('.notice.success .notice-text')?.textContent.startsWith('已连接 · ') &&
      document.querySelector('.app-frame h1')?.textContent === '资源总览',
    null,
    { timeout: 15000 },
  );
}

// Types the password and connects with the button or with Enter.
async function connect(page, password, { enter = false } = {}) {
  await page.fill('.password-input', password);
  if (enter) await page.press('.password-input', 'Enter');
  else await page.click('.connect-button');
}

async function waitTrustDialog(page) {
  await page.waitForSelector('.trust-dialog', { timeout: 15000 });
  return text(page, '.trust-dialog .fingerprint');
}

describe('cluster settings', () => {
  test('without profiles the app opens on the empty list; a profile is added, edited and cancelled', () =>
    withWeb(async (web) => {
      const { page, errors } = await openApp(browser(), web);
      await waitText(page, '.app-frame h1', '集群设置');
      assert.equal(await text(page, '.list-head h2'), '集群配置');
      assert.equal(await text(page, '.empty-state h3'), '还没有保存集群');
      assert.equal(await text(page, '.empty-state button'), '添加免费集群');
      assert.equal(await page.inputValue('#connection-cluster'), '');
      assert.equal(await text(page, '#connection-cluster option'), '请选择集群');
      assert.ok(await page.isDisabled('#connection-cluster option[value=""]'));
      assert.ok(await page.isDisabled('.connect-button'), 'nothing to connect');
      assert.equal(await text(page, '.password-note'), '密码仅保留在本次运行内存中');
      assert.equal(await page.getAttribute('.password-input', 'placeholder'), 'SSH 密码');
      // Enter in the password field with no cluster asks for one.
      await connect(page, 'anything', { enter: true });
      assert.equal(await errorNotice(page), '请先添加集群');
      await page.click('.notice.error [aria-label="关闭提示"]');
      await page.screenshot({ path: `${SHOTS}/connect-settings-empty.png` });

      await page.click('.add-button');
      assert.equal(await text(page, '.cluster-form h2'), '添加免费集群');
      assert.equal(await text(page, '.form-note'), '用户自主填写连接配置，SSH 密码不会保存。');
      assert.equal(await page.inputValue('input[name="port"]'), '22');
      assert.equal(await page.locator('input[name="fingerprint"]').count(), 0);
      assert.equal(await text(page, '.save-button'), '保存并添加');
      assert.equal(
        await page.evaluate(() => document.activeElement?.getAttribute('name')),
        'name',
        'the name field has the focus',
      );
      assert.equal(await page.getAttribute('input[name="name"]', 'placeholder'), '例如：实验室 CPU 集群');
      assert.equal(await page.getAttribute('input[name="username"]', 'placeholder'), 'your-name');

      // A refused save keeps the form and what was typed.
      await page.fill('input[name="host"]', MAIN.host);
      await page.click('.save-button');
      assert.equal(await errorNotice(page), '请填写集群名称、地址和用户名');
      assert.equal(await page.inputValue('input[name="host"]'), MAIN.host);

      await page.fill('input[name="name"]', '  实验室 CPU 集群  ');
      await page.fill('input[name="port"]', String(MAIN.port));
      await page.fill('input[name="username"]', USER1.username);
      await page.screenshot({ path: `${SHOTS}/connect-settings-form.png` });
      await page.press('input[name="username"]', 'Enter');
      await waitText(page, '.notice.success .notice-text', '集群配置已保存');

      const [saved] = await web.call('ListClusters');
      assert.deepEqual(saved, {
        id: saved.id,
        name: '实验室 CPU 集群',
        authType: 'free',
        authMethod: 'password',
        host: MAIN.host,
        port: MAIN.port,
        username: USER1.username,
      });
      await page.waitForSelector('.cluster-card');
      assert.equal(await page.locator('.cluster-card').count(), 1);
      const card = `.cluster-card[data-cluster-id="${saved.id}"]`;
      assert.deepEqual(await page.locator(`${card} .badge`).allTextContents(), ['免费版', '当前使用']);
      assert.equal(await text(page, `${card} .cluster-name`), '实验室 CPU 集群');
      assert.deepEqual(await page.locator(`${card} .detail dd`).allTextContents(), ['127.0.0.1:2222', 'veltra1']);
      assert.equal(await text(page, `${card} .foot-status`), '从左下角输入密码后连接');
      assert.equal(await page.inputValue('#connection-cluster'), saved.id, 'the saved profile is selected');
      assert.ok(!(await page.isDisabled('.connect-button')));
      assert.equal(await text(page, '.app-frame .subtitle'), 'veltra1@127.0.0.1');

      // Editing, then cancelling, changes nothing.
      await page.click(`${card} .edit-button`);
      assert.equal(await text(page, '.cluster-form h2'), '编辑免费集群');
      assert.equal(await text(page, '.save-button'), '保存修改');
      assert.equal(await page.inputValue('input[name="name"]'), '实验室 CPU 集群');
      await page.fill('input[name="name"]', 'changed');
      await page.click('.form-actions button:has-text("取消")');
      await page.waitForSelector('.cluster-card');
      assert.equal(await text(page, `${card} .cluster-name`), '实验室 CPU 集群');
      // "← 返回集群列表" and the navigation button open the list with a blank form.
      await page.click('.add-button');
      await page.click('.back-button');
      await page.waitForSelector('.cluster-card');
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('"设为当前" selects a profile; deleting the selected one selects the first remaining, unconnected', () =>
    withWeb(async (web) => {
      const a = await saveProfile(web, '甲 集群', MAIN, USER1);
      const b = await saveProfile(web, '乙 集群', MAIN, USER2);
      await connectDirectly(web, b.id, USER2.password);
      const { page, errors } = await openApp(browser(), web, { width: 1920, height: 1080 });
      assert.equal(await page.inputValue('#connection-cluster'), a.id, 'the first profile is selected at start');
      await waitConnected(page, false);

      // Selecting the connected profile in the panel shows it connected.
      await page.selectOption('#connection-cluster', b.id);
      await waitConnected(page, true);
      await page.click('.nav-item[data-page="clusters"]');
      const cardA = `.cluster-card[data-cluster-id="${a.id}"]`;
      const cardB = `.cluster-card[data-cluster-id="${b.id}"]`;
      await waitText(page, `${cardB} .foot-status`, '当前已连接');
      assert.equal(await text(page, `${cardA} .make-current`), '设为当前');
      await page.screenshot({ path: `${SHOTS}/connect-settings-1920.png` });

      await page.click(`${cardA} .make-current`);
      await waitText(page, '.notice.success .notice-text', '已将“甲 集群”设为当前集群');
      assert.equal(await page.inputValue('#connection-cluster'), a.id);
      await waitConnected(page, false);
      assert.deepEqual(await page.locator(`${cardA} .badge`).allTextContents(), ['免费版', '当前使用']);
      await page.click(`${cardB} .make-current`);
      await waitConnected(page, true);

      // The confirmation of a profile that is not the selected one has no warning; the backdrop closes it.
      await page.click(`${cardA} .delete-button`);
      await page.waitForSelector('.delete-dialog');
      assert.equal(await text(page, '.delete-dialog .modal-title'), '确认删除集群配置');
      assert.equal(await text(page, '.delete-dialog .target-name'), '甲 集群');
      assert.equal(await page.locator('.delete-warning').count(), 0);
      assert.equal(
        await page.evaluate(() => document.activeElement?.textContent.trim()),
        '取消',
        'the safe choice has the focus',
      );
      await page.mouse.click(5, 5);
      assert.equal(await page.locator('.delete-dialog').count(), 0);
      await page.click(`${cardA} .delete-button`);
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.delete-dialog').count(), 0);

      // Deleting the selected, connected profile.
      await page.click(`${cardB} .delete-button`);
      assert.equal(await text(page, '.delete-dialog .target-kind'), '免费版集群');
      assert.equal(
        await text(page, '.delete-warning'),
        '这是当前使用的集群，删除时会同时断开连接并关闭该集群的在线 Shell 和文件传输。',
      );
      assert.match(
        await text(page, '.delete-dialog .modal-body p'),
        /^此操作只删除本机保存的连接配置，不会删除集群账号或远端文件。$/,
      );
      await page.screenshot({ path: `${SHOTS}/connect-delete-dialog.png` });
      await page.click('.delete-confirm');
      await waitText(page, '.notice.success .notice-text', '集群配置已删除');
      assert.equal(await page.locator('.delete-dialog').count(), 0);
      assert.equal(await page.inputValue('#connection-cluster'), a.id);
      await waitConnected(page, false);
      assert.equal(await web.call('IsConnected', b.id), false);
      assert.deepEqual(
        (await web.call('ListClusters')).map((cluster) => cluster.id),
        [a.id],
      );
      assert.equal(await page.locator('.cluster-card').count(), 1);
      assert.equal(await page.inputValue('.password-input'), '');

      // Deleting the last profile leaves the empty list and nothing to connect.
      await page.click(`${cardA} .delete-button`);
      await page.click('.delete-confirm');
      await page.waitForSelector('.empty-state');
      assert.equal(await page.inputValue('#connection-cluster'), '');
      assert.ok(await page.isDisabled('.connect-button'));
      assert.deepEqual(errors, []);
      await page.close();
    }));
});

describe('connecting', () => {
  test('the host key is confirmed before the password is sent; cancelling trusts nothing, a wrong password keeps the confirmation for the run', () =>
    withWeb(async (web) => {
      const profile = await saveProfile(web, '主集群', MAIN, USER1);
      const offered = await serverFingerprints(MAIN);
      const { page, errors } = await openApp(browser(), web);

      // A wrong password still reaches the trust dialog: the key is checked before any authentication.
      await connect(page, 'wrong-password');
      const fingerprint = await waitTrustDialog(page);
      assert.ok(offered.includes(fingerprint), `${fingerprint} is one of ${offered}`);
      assert.match(fingerprint, /^SHA256:[A-Za-z0-9+/]{43}$/);
      assert.equal(await text(page, '.trust-dialog .modal-title'), '确认 SSH 主机');
      assert.ok(await page.$('.trust-dialog .modal-icon svg.lucide-shield-check'));
      assert.equal(
        await text(page, '.trust-dialog .modal-body p'),
        '这是第一次连接 127.0.0.1:2222。请核对下面的主机指纹，确认它属于你的集群。',
      );
      assert.equal(await text(page, '.trust-dialog b'), '127.0.0.1:2222');
      assert.equal(await text(page, '.trust-dialog .fingerprint-label'), 'SHA256 主机指纹');
      assert.equal(
        await text(page, '.trust-warning'),
        '确认后会将指纹保存在本机。以后如果服务器指纹发生变化，客户端会拒绝连接。',
      );
      assert.equal(await statusText(page), '等待确认 SSH 主机指纹');
      assert.equal(await successNotice(page), 'SSH 地址可达，请确认首次连接的主机指纹');
      await page.screenshot({ path: `${SHOTS}/connect-trust-dialog.png` });

      // "取消" closes it; nothing is trusted or connected. A click on the backdrop does nothing.
      await page.mouse.click(5, 5);
      assert.ok(await page.isVisible('.trust-dialog'), 'no close by backdrop');
      await page.click('.trust-dialog button:has-text("取消")');
      assert.equal(await page.locator('.trust-dialog').count(), 0);
      await waitConnected(page, false);
      assert.equal((await storedProfile(web, profile.id)).fingerprint, undefined);

      // Escape cancels as well.
      await page.click('.connect-button');
      await waitTrustDialog(page);
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.trust-dialog').count(), 0);

      // Trusting with the wrong password fails and stores nothing, but the key stays confirmed for this run.
      await page.click('.connect-button');
      await waitTrustDialog(page);
      await page.click('.trust-confirm');
      await page.waitForSelector('.notice.error', { timeout: 25000 });
      assert.equal(await page.locator('.trust-dialog').count(), 0);
      assert.equal(await statusText(page), '连接失败，请查看右侧错误提示');
      assert.equal(await statusLabel(page), '未连接');
      const message = await errorNotice(page);
      assert.match(message, /^SSH 连接失败: /);
      assert.ok(!message.includes('wrong-password'), 'the password is not in the message');
      assert.equal((await storedProfile(web, profile.id)).fingerprint, undefined);
      assert.equal(await web.call('IsConnected', profile.id), false);

      // The next attempt goes straight to the password, without asking about the key again.
      await page.click('.notice.error [aria-label="关闭提示"]');
      await page.click('.connect-button');
      await page.waitForSelector('.notice.error', { timeout: 25000 });
      assert.equal(await page.locator('.trust-dialog').count(), 0);
      assert.equal(await errorNotice(page), message);
      // The right password connects without a question and stores the confirmed key.
      await connect(page, USER1.password);
      await waitConnectedNotice(page);
      assert.equal(await page.locator('.trust-dialog').count(), 0);
      assert.equal((await storedProfile(web, profile.id)).fingerprint, fingerprint);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('trusting with the right password connects, shows the version and the saved fingerprint; saving disconnects', () =>
    withWeb(async (web) => {
      const profile = await saveProfile(web, '主集群', MAIN, USER2);
      const { page, errors } = await openApp(browser(), web);

      // Enter in the password field connects.
      await connect(page, USER2.password, { enter: true });
      const fingerprint = await waitTrustDialog(page);
      await page.click('.trust-confirm');
      await waitConnectedNotice(page);
      assert.equal(await statusLabel(page), '已连接');
      assert.equal(await page.locator('.trust-dialog').count(), 0);
      const version = await statusText(page);
      assert.match(version, /^slurm(-wlm)? \d+\.\d+/);
      assert.equal(await successNotice(page), `已连接 · ${version}`);
      await waitText(page, '.app-frame h1', '资源总览');
      assert.equal(await text(page, '.disconnect-button'), '断开连接');
      assert.equal(await page.locator('.password-input').count(), 0);
      assert.equal((await storedProfile(web, profile.id)).fingerprint, fingerprint);
      await page.locator('.sidebar').screenshot({ path: `${SHOTS}/connect-panel-connected.png` });

      // The password is nowhere but in the page's memory.
      const configFile = path.join(web.configDir, 'Brackwell', 'config.json');
      assert.ok(!(await readFile(configFile, 'utf8')).includes(USER2.password), 'not in the local store');
      const storage = await page.evaluate(
        () => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }),
      );
      assert.ok(!storage.includes(USER2.password), 'not in the page storage');
      assert.ok(!web.stderr().includes(USER2.password), 'not in the log');

      // The form shows the trusted fingerprint read-only.
      await page.click('.nav-item[data-page="clusters"]');
      const card = `.cluster-card[data-cluster-id="${profile.id}"]`;
      assert.equal(await text(page, `${card} .foot-status`), '当前已连接');
      await page.click(`${card} .edit-button`);
      assert.equal(await page.inputValue('input[name="fingerprint"]'), fingerprint);
      assert.equal(await page.getAttribute('input[name="fingerprint"]', 'readonly'), '');
      await page.screenshot({ path: `${SHOTS}/connect-settings-edit-connected.png` });

      // Saving the connected profile disconnects it and keeps the trust.
      await page.click('.save-button');
      await waitText(page, '.notice.success .notice-text', '集群配置已保存');
      await waitConnected(page, false);
      assert.equal(await web.call('IsConnected', profile.id), false);
      assert.equal(await page.inputValue('.password-input'), '', 'the password is forgotten');
      assert.equal((await storedProfile(web, profile.id)).fingerprint, fingerprint);
      await page.waitForSelector('.cluster-card');

      // The next connection needs no confirmation; disconnecting forgets the password again.
      await connect(page, USER2.password, { enter: true });
      await waitConnectedNotice(page);
      assert.equal(await page.locator('.trust-dialog').count(), 0);
      await page.click('.disconnect-button');
      await waitText(page, '.notice.success .notice-text', '已断开连接');
      await waitConnected(page, false);
      assert.equal(await page.inputValue('.password-input'), '');
      assert.equal(await web.call('IsConnected', profile.id), false);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('a changed host key is refused with the fingerprint-change message', () =>
    withWeb(async (web) => {
      const profile = await saveProfile(web, '轮换集群', ROTATE, USER1);
      const trusted = await connectDirectly(web, profile.id, USER1.password);
      await web.call('DisconnectCluster', profile.id);
      const { stdout } = await run(path.join(repoRoot, 'testing', 'cluster'), ['rotate-hostkey']);
      const current = stdout.trim().split('\n').pop();
      assert.match(current, /^SHA256:/);
      assert.notEqual(current, trusted);

      const { page, errors } = await openApp(browser(), web);
      await connect(page, USER1.password, { enter: true });
      await page.waitForSelector('.notice.error', { timeout: 25000 });
      assert.ok(
        (await errorNotice(page)).includes(`SSH 主机指纹已变化：已保存 ${trusted}，当前 ${current}`),
        await errorNotice(page),
      );
      assert.equal(await page.locator('.trust-dialog').count(), 0, 'no offer to trust the new key');
      assert.equal(await statusText(page), '连接失败，请查看右侧错误提示');
      assert.equal(await statusLabel(page), '未连接');
      assert.equal((await storedProfile(web, profile.id)).fingerprint, trusted);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('the pop-up beside the collapsed sidebar connects in an 820×460 window', () =>
    withWeb(async (web) => {
      const profile = await saveProfile(web, '实验室 GPU 集群', MAIN, USER1);
      const { page, errors } = await openApp(browser(), web, { width: 820, height: 460 });
      assert.equal(await text(page, '.connection-toggle .toggle-name'), '实验室 GPU 集群');
      await page.click('.connection-toggle');
      await page.waitForSelector('.connection-popup .connection-panel');
      assert.equal(
        await page.evaluate(() => document.activeElement?.classList.contains('password-input')),
        true,
        'the password field has the focus',
      );
      await page.screenshot({ path: `${SHOTS}/connect-popup-820.png` });
      await page.keyboard.type(USER1.password);
      await page.keyboard.press('Enter');
      await waitTrustDialog(page);
      const box = await page.locator('.trust-dialog .modal').boundingBox();
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 820 && box.y + box.height <= 460, JSON.stringify(box));
      await page.screenshot({ path: `${SHOTS}/connect-trust-dialog-820.png` });
      await page.click('.trust-confirm');
      await waitConnectedNotice(page);
      assert.ok(
        await page.getAttribute('.connection-toggle', 'class').then((c) => c.split(' ').includes('lit')),
        'the toggle is lit',
      );
      assert.equal(await page.locator('.connection-popup').count(), 0, 'the dashboard opened and closed the pop-up');
      assert.equal(await web.call('IsConnected', profile.id), true);

      // Escape closes the pop-up.
      await page.click('.connection-toggle');
      await waitText(page, '.connection-popup .status-label', '已连接');
      await page.focus('.connection-popup .disconnect-button');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.connection-popup').count(), 0);
      assert.deepEqual(errors, []);
      await page.close();
    }));
});

describe('sidebar', () => {
  test('with the connection panel open every navigation button stays in view on short windows', () =>
    withWeb(async (web) => {
      await saveProfile(web, '实验室 CPU 集群', MAIN, USER1);
      for (const [width, height] of [
        [1200, 700],
        [1366, 768],
        [1280, 680],
      ]) {
        const { page } = await openApp(browser(), web, { width, height });
        const clipped = await page.evaluate(() => {
          const nav = document.querySelector('.sidebar .nav').getBoundingClientRect();
          return [...document.querySelectorAll('.sidebar .nav-item')]
            .filter((item) => {
              const box = item.getBoundingClientRect();
              return box.top < nav.top - 0.5 || box.bottom > nav.bottom + 0.5;
            })
            .map((item) => item.textContent.trim());
        });
        assert.deepEqual(clipped, [], `${width}×${height}`);
        await page.close();
      }
    }));
});
