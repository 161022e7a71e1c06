// Logins beyond a password, from the window against the test cluster's own
// users: a key file, the SSH agent, and a one-time code that the server asks
// after the password and the page asks the user in its prompt dialog.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, openApp, startVeltraWeb, useChromium, waitNotice } from './harness.mjs';
import {
  AGENT_SOCK,
  KEY_ENCRYPTED,
  KEY_PASSPHRASE,
  KEY_PLAIN,
  KEY_USER,
  MAIN,
  OTP_USER,
  nextOneTimeCode,
} from './cluster-fixtures.mjs';

const browser = useChromium();

async function withWeb(env, body) {
  const web = await startVeltraWeb({ env });
  try {
    await body(web);
  } finally {
    assert.equal(await web.stop(), 0, web.stderr());
  }
}

function saveProfile(web, name, user, login = {}) {
  return web.call('SaveCluster', {
    id: '',
    name,
    host: MAIN.host,
    port: MAIN.port,
    username: user.username,
    fingerprint: '',
    authMethod: 'password',
    identityFile: '',
    jumpHost: '',
    ...login,
  });
}

// Clicks connect and confirms the host key the first attempt shows.
async function connectTrusting(page) {
  await page.click('.connect-button');
  await page.waitForSelector('.trust-dialog', { timeout: 15000 });
  await page.click('.trust-confirm');
}

const connected = (page) => waitNotice(page, 'success', /^已连接 · /);

describe('logins beyond a password', () => {
  for (const [name, login, env] of [
    ['a key file', { authMethod: 'publicKey', identityFile: KEY_PLAIN }, {}],
    ['the SSH agent', { authMethod: 'agent' }, { SSH_AUTH_SOCK: AGENT_SOCK }],
  ]) {
    test(`${name} connects without asking a password`, () =>
      withWeb(env, async (web) => {
        await saveProfile(web, name, KEY_USER, login);
        const { page, errors, of } = await openApp(browser(), web);
        assert.equal(await page.locator('.password-input').count(), 0, 'no password field for this profile');
        await connectTrusting(page);
        await connected(page);
        assert.ok(
          of('ConnectCluster').every(([request]) => request.password === ''),
          'no password travels',
        );
        assert.deepEqual(errors, []);
        await page.close();
      }));
  }

  test("a key's passphrase is asked in a dialog that names the key", () =>
    withWeb({}, async (web) => {
      await saveProfile(web, 'locked key', KEY_USER, { authMethod: 'publicKey', identityFile: KEY_ENCRYPTED });
      const { page, errors } = await openApp(browser(), web);
      await connectTrusting(page);
      await page.waitForSelector('.auth-prompt-dialog', { timeout: 15000 });
      const keyName = KEY_ENCRYPTED.slice(KEY_ENCRYPTED.lastIndexOf('/') + 1);
      assert.equal((await page.textContent('.auth-prompt-dialog .modal-title')).trim(), `解锁私钥 ${keyName}`);
      await page.fill('.auth-prompt-input', KEY_PASSPHRASE);
      await page.press('.auth-prompt-input', 'Enter');
      await connected(page);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  for (const width of [820, 1280, 1920]) {
    test(`a one-time code after the password is asked in the prompt dialog at ${width} px`, () =>
      withWeb({}, async (web) => {
        await saveProfile(web, 'otp', OTP_USER);
        const { page, errors, of } = await openApp(browser(), web, { width, height: 860 });
        // Below 900 px the sidebar is collapsed and the panel is a pop-up beside it.
        if (width < 900) await page.click('.connection-toggle');
        await page.fill('.password-input', OTP_USER.password);
        await connectTrusting(page);
        await page.waitForSelector('.auth-prompt-dialog', { timeout: 15000 });
        // The server's own text, verbatim; the password prompt was answered from the panel.
        assert.deepEqual(
          (await page.locator('.auth-prompt-text').allTextContents()).map((t) => t.trim()),
          [`One-time password (OATH) for \`${OTP_USER.username}':`],
        );
        assert.equal(await page.getAttribute('.auth-prompt-input', 'type'), 'password');
        assert.equal(await page.locator('.trust-dialog').count(), 0, 'one dialog at a time');
        await page.screenshot({ path: `${SHOTS}/login-otp-prompt-${width}.png` });
        await page.fill('.auth-prompt-input', nextOneTimeCode());
        await page.press('.auth-prompt-input', 'Enter');
        await connected(page);
        assert.equal(await page.locator('.auth-prompt-dialog').count(), 0);
        assert.equal(of('AnswerAuthPrompt').length, 1);
        assert.deepEqual(errors, []);
        await page.close();
      }));
  }

  test('a cancelled code ends the connect with a clear message and nothing is connected', () =>
    withWeb({}, async (web) => {
      const profile = await saveProfile(web, 'otp', OTP_USER);
      const { page, errors } = await openApp(browser(), web);
      await page.fill('.password-input', OTP_USER.password);
      await connectTrusting(page);
      await page.waitForSelector('.auth-prompt-dialog', { timeout: 15000 });
      await page.keyboard.press('Escape');
      await waitNotice(page, 'error', /已取消连接/);
      assert.equal(await web.call('IsConnected', profile.id), false);
      assert.deepEqual(errors, []);
      await page.close();
    }));
});
