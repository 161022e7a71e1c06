// A cluster behind jump hosts, connected from the window against the test
// cluster: each hop's new host key is confirmed in the trust dialog under the
// hop's own host:port, each hop's password is asked in the prompt dialog
// (the cluster's password typed in the panel goes to the cluster alone), then
// the cluster's own key; the job list then works through the chain.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, openApp, useChromium, waitNotice } from './harness.mjs';
import { BEHIND, JUMP1, JUMP2, USER1, withWeb } from './cluster-fixtures.mjs';
import { openPageByNav } from './jobs-fixtures.mjs';

const browser = useChromium();

const name = (server) => `${server.host}:${server.port}`;

// Answers what the connect shows until it has connected: confirms each trust
// dialog and gives USER1's password to each prompt. Returns what was shown,
// in order: "trust HOST" (HOST empty for the cluster) and "password HOST";
// `shoot(kind, host)` names a screenshot of it, or none.
async function connectAnswering(page, shoot) {
  const shown = [];
  await page.click('.connect-button');
  for (;;) {
    const handle = await page.waitForFunction(
      () => {
        if (document.querySelector('.auth-prompt-dialog')) return 'password';
        if (document.querySelector('.trust-dialog .trust-confirm:not(:disabled)')) return 'trust';
        const notices = [...document.querySelectorAll('.notice .notice-text')].map((el) => el.textContent.trim());
        if (notices.some((text) => text.startsWith('已连接 · '))) return 'connected';
        const failed = document.querySelector('.notice.error .notice-text');
        return failed ? `error ${failed.textContent.trim()}` : null;
      },
      null,
      { timeout: 30000 },
    );
    const kind = await handle.jsonValue();
    assert.ok(!kind.startsWith('error'), `${kind} after ${shown.join(', ')}`);
    if (kind === 'connected') break;
    let host;
    if (kind === 'trust') {
      host = (await page.locator('.trust-dialog .trust-jump').count()) > 0 ? await page.textContent('.trust-jump') : '';
    } else {
      // Each hop's own words; the title says it is a jump host.
      host = (await page.textContent('.auth-prompt-dialog .modal-title')).replace(/^跳板机 (.*) 请求验证$/, '$1');
      assert.deepEqual(
        (await page.locator('.auth-prompt-text').allTextContents()).map((t) => t.trim()),
        [`请输入 ${USER1.username}@${host} 的密码：`],
      );
      assert.equal(await page.getAttribute('.auth-prompt-input', 'type'), 'password');
    }
    shown.push(`${kind} ${host.trim()}`.trim());
    const shot = shoot(kind, host.trim());
    if (shot) await page.screenshot({ path: `${SHOTS}/${shot}`, animations: 'disabled' });
    if (kind === 'trust') {
      await page.click('.trust-confirm');
      // Busy while the confirmed connect runs, until it asks something next.
      await page.waitForFunction(() => !document.querySelector('.trust-confirm:not(:disabled)'));
    } else {
      const dialog = await page.$('.auth-prompt-dialog');
      await page.fill('.auth-prompt-input', USER1.password);
      await page.press('.auth-prompt-input', 'Enter');
      await dialog.waitForElementState('hidden');
    }
  }
  return shown;
}

describe('jump hosts', () => {
  for (const [chain, hops] of [
    ['one jump host', [JUMP1]],
    ['two jump hosts', [JUMP1, JUMP2]],
  ]) {
    test(`a cluster behind ${chain} connects from the window, each hop trusted and asked its password`, () =>
      withWeb(async (web) => {
        const jumpHost = hops.map((hop) => `${USER1.username}@${name(hop)}`).join(',');
        const profile = await web.call('SaveCluster', {
          id: '',
          name: `behind ${chain}`,
          host: BEHIND.host,
          port: BEHIND.port,
          username: USER1.username,
          fingerprint: '',
          authMethod: 'password',
          identityFile: '',
          jumpHost,
        });
        const { page, errors, of } = await openApp(browser(), web, { width: 1280, height: 800 });
        await page.fill('.password-input', USER1.password);
        const single = hops.length === 1;
        const shown = await connectAnswering(page, (kind, host) =>
          single && host === name(JUMP1) ? `jump-host-${kind}-1280.png` : '',
        );

        // Each new key in turn, the hops first; every dial asks each hop it
        // reaches for its password again (nothing of it is kept).
        const expected = [];
        for (let trusted = 0; trusted <= hops.length; ++trusted) {
          for (const hop of hops.slice(0, trusted)) expected.push(`password ${name(hop)}`);
          expected.push(trusted < hops.length ? `trust ${name(hops[trusted])}` : 'trust');
        }
        for (const hop of hops) expected.push(`password ${name(hop)}`);
        assert.deepEqual(shown, expected);
        assert.ok(
          of('AnswerAuthPrompt').every(([, answers]) => answers.length === 1),
          'one answer for each password prompt',
        );
        const listed = await web.call('ListClusters');
        assert.deepEqual(Object.keys(listed[0].jumpFingerprints).sort(), hops.map(name).sort());

        await openPageByNav(page, 'jobs');
        await waitNotice(page, 'success', /^已更新，共 \d+ 个作业$/);
        assert.equal(await web.call('IsConnected', profile.id), true);
        assert.deepEqual(errors, []);
        await page.close();
      }));
  }
});
