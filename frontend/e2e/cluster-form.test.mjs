// The cluster form's login fields in a real browser over veltra-web: the
// three login methods, the key file field only for a key, and a jump host
// list that is not in ProxyJump form refused next to its field before
// anything is saved.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, openApp, useChromium, useVeltraWeb, waitNotice } from './harness.mjs';

const browser = useChromium();
const web = useVeltraWeb();

for (const width of [820, 1280, 1920]) {
  test(`the login fields of the cluster form at ${width} px`, async () => {
    const { page, errors, of } = await openApp(browser(), web(), { width, height: 900 });
    await page.click('.nav-item[data-page="clusters"]');
    await page.click('.add-button');
    const choices = page.locator('.auth-choice');
    assert.deepEqual(
      (await choices.allTextContents()).map((text) => text.trim()),
      ['密码', '密钥文件', 'SSH 代理'],
    );
    assert.equal(await page.locator('input[name="authMethod"]:checked').inputValue(), 'password');
    assert.equal(await page.locator('input[name="identityFile"]').count(), 0);
    await choices.nth(1).click();
    assert.match(
      await page.locator('input[name="identityFile"] ~ .note').textContent(),
      /留空则依次尝试 ~\/\.ssh 中的默认密钥/,
    );

    await page.fill('input[name="name"]', `表单 ${width}`);
    await page.fill('input[name="host"]', '127.0.0.1');
    await page.fill('input[name="username"]', 'u');
    await page.fill('input[name="jumpHost"]', 'gw@jump1:2225,gw@:22');
    await page.click('.save-button');
    await page.waitForSelector('.field-error');
    assert.equal((await page.textContent('.field-error')).trim(), '跳板机“gw@:22”格式无效，应为 [用户@]主机[:端口]');
    assert.equal(await page.getAttribute('input[name="jumpHost"]', 'aria-invalid'), 'true');
    assert.deepEqual(of('SaveCluster'), []);
    await page.screenshot({ path: `${SHOTS}/cluster-form-login-${width}.png`, fullPage: true });

    await page.fill('input[name="jumpHost"]', 'gw@jump1:2225, gw@jump2');
    await page.click('.save-button');
    await waitNotice(page, 'success', '集群配置已保存');
    assert.equal(of('SaveCluster').length, 1);
    assert.equal(of('SaveCluster')[0][0].jumpHost, 'gw@jump1:2225,gw@jump2');
    assert.equal(of('SaveCluster')[0][0].authMethod, 'publicKey');
    assert.deepEqual(errors, []);
    await page.close();
  });
}
