// axe-core in Chromium on every page, the connection panel and every dialog,
// at 820, 1280 and 1920 px, before and after connecting to the local test
// cluster (testing/cluster up): no violation of the WCAG 2.0, 2.1 and 2.2
// rules of levels A and AA. Every view of a test is checked before the test
// fails, so one run lists all that is wrong.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, openApp, startVeltraWeb, useChromium, waitClusterList, waitNotice } from './harness.mjs';
import {
  MAIN,
  OTP_USER,
  USER1,
  connectDirectly,
  nextOneTimeCode,
  runAsUser,
  saveProfile,
  withWeb,
} from './cluster-fixtures.mjs';
import { submitThroughBackEnd, uniqueName, waitRowState } from './jobs-fixtures.mjs';
import { findViolations, formatViolations } from './axe.mjs';
import { startUpdateHost, startUpdatingWeb, zip } from './update-fixtures.mjs';

const browser = useChromium();

const WIDTHS = [
  { width: 820, height: 600 },
  { width: 1280, height: 800 },
  { width: 1920, height: 1080 },
];
const PAGE_KEYS = ['dashboard', 'jobs', 'accounting', 'submit', 'repository', 'shell', 'files', 'clusters', 'display'];

// Collects the violations of every view a test looks at; `assertNone` fails
// with all of them.
function violationLog(page) {
  const found = [];
  // Waits until no operation call is in flight, the page has drawn and its
  // transitions have ended. A connect that waits for the answer of a prompt
  // shown stays in flight and does not count.
  let inFlight = 0;
  const counts = (request) => request.url().includes('/api/call/') && !request.url().endsWith('/ConnectCluster');
  page.on('request', (request) => {
    if (counts(request)) inFlight += 1;
  });
  const done = (request) => {
    if (counts(request)) inFlight -= 1;
  };
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  async function settle() {
    while (inFlight > 0) await page.waitForTimeout(50);
    // A dialog fading in has not its final colours yet; a spinner turns for ever.
    await page.evaluate(async () => {
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
      await Promise.all(ending.map((animation) => animation.finished.catch(() => {})));
    });
  }
  return {
    settle,
    async check(where) {
      await settle();
      const violations = await findViolations(page);
      if (violations.length) found.push(`${where}:\n${formatViolations(violations)}`);
    },
    // Checks the view at each width, ending at 1280 px.
    async checkAtWidths(where) {
      for (const size of WIDTHS) {
        await page.setViewportSize(size);
        await this.check(`${where} at ${size.width} px`);
      }
      await page.setViewportSize(WIDTHS[1]);
    },
    assertNone() {
      assert.equal(found.length, 0, `axe found violations:\n\n${found.join('\n\n')}`);
    },
  };
}

// The fields of a form marked wrong, in order: each one's name and the
// message its aria-describedby points to first.
function markedFields(page, form) {
  return page.$$eval(`${form} [aria-invalid="true"]`, (fields) =>
    fields.map((field) => {
      const [first] = (field.getAttribute('aria-describedby') ?? '').split(' ');
      return [field.getAttribute('name'), document.getElementById(first)?.textContent.trim()];
    }),
  );
}

const focusedName = (page) => page.evaluate(() => document.activeElement?.getAttribute('name'));

async function openPage(page, key) {
  await page.click(`.nav-item[data-page="${key}"]`);
  await page.waitForSelector(`.page[data-page="${key}"]`, { state: 'visible' });
}

// Every page at every width; below 900 px also the connection pop-up.
async function checkEveryPage(page, log, state) {
  for (const size of WIDTHS) {
    await page.setViewportSize(size);
    for (const key of PAGE_KEYS) {
      await openPage(page, key);
      if (key === 'shell' && state === 'connected') await page.waitForSelector('.xterm-screen');
      await log.check(`${key} page ${state} at ${size.width} px`);
    }
    if (await page.isVisible('.connection-toggle')) {
      await page.click('.connection-toggle');
      await page.waitForSelector('.connection-popup');
      await log.check(`connection pop-up ${state} at ${size.width} px`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.connection-popup', { state: 'detached' });
    }
  }
  await page.setViewportSize(WIDTHS[1]);
}

// Opens a dialog, checks it at every width and closes it with `close` (Escape unless given).
async function checkDialog(page, log, where, { open, selector, close }) {
  await open();
  await page.waitForSelector(selector);
  for (const size of WIDTHS) {
    await page.setViewportSize(size);
    await log.check(`${where} at ${size.width} px`);
  }
  await page.setViewportSize(WIDTHS[1]);
  if (close) await close();
  else await page.keyboard.press('Escape');
  await page.waitForSelector(selector, { state: 'detached' });
}

describe('accessibility', () => {
  test('without a connection: every page, the cluster form, the connection panel, deleting a profile and trusting a host', () =>
    withWeb(async (web) => {
      const { page, errors } = await openApp(browser(), web);
      const log = violationLog(page);
      await log.checkAtWidths('the empty cluster list');
      await page.click('.add-button');
      await page.waitForSelector('.cluster-form');
      await log.checkAtWidths('the new-profile form');
      // Saved empty, the form marks what is missing and the focus goes to the first of it.
      await page.fill('input[name="port"]', '70000');
      await page.click('.cluster-form .save-button');
      assert.equal(await waitNotice(page, 'error', /./), '请填写集群名称、地址和用户名');
      assert.deepEqual(await markedFields(page, '.cluster-form'), [
        ['name', '请填写显示名称'],
        ['host', '请填写登录节点地址'],
        ['port', 'SSH 端口无效'],
        ['username', '请填写 SSH 用户名'],
      ]);
      assert.equal(await focusedName(page), 'name');
      await page.screenshot({ path: `${SHOTS}/cluster-form-marked-fields-1280.png` });
      await log.checkAtWidths('the new-profile form with its errors');
      // A second refusal with the first fields filled goes to the first field still wrong.
      await page.fill('input[name="name"]', '主集群');
      await page.fill('input[name="host"]', MAIN.host);
      await page.fill('input[name="username"]', USER1.username);
      await page.click('.cluster-form .save-button');
      await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'port');
      assert.deepEqual(await markedFields(page, '.cluster-form'), [['port', 'SSH 端口无效']]);
      assert.equal(await waitNotice(page, 'error', /./), 'SSH 端口无效');

      await saveProfile(web, '主集群', MAIN, USER1);
      await page.reload();
      await waitClusterList(page);
      await checkEveryPage(page, log, 'without a connection');

      await openPage(page, 'clusters');
      await checkDialog(page, log, 'the delete-profile dialog', {
        open: () => page.click('.cluster-card .delete-button'),
        selector: '.delete-dialog',
      });

      await page.fill('.password-input', USER1.password);
      await checkDialog(page, log, 'the trust dialog', {
        open: () => page.click('.connect-button'),
        selector: '.trust-dialog',
        close: () => page.click('.trust-confirm'),
      });
      await page.waitForSelector('.disconnect-button');
      log.assertNone();
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('connected: every page, the transfer panel and the dialogs of jobs, records, files, templates and the submission form', async () => {
    // Scripted dialogs let the test show the transfer panel.
    const web = await startVeltraWeb({ scriptedDialogs: true });
    try {
      const profile = await saveProfile(web, '主集群', MAIN, USER1);
      await connectDirectly(web, profile.id, USER1.password);
      const dir = uniqueName('a11y');
      runAsUser(USER1, `mkdir -p ${dir}/inner && echo hello > ${dir}/note.txt`);
      // A job that runs until the test ends, and one that finishes at once.
      const running = await submitThroughBackEnd(web, profile, uniqueName('a11y-run'), `sleep 300`);
      const finished = await submitThroughBackEnd(web, profile, uniqueName('a11y-done'), 'echo done');
      const { page, errors } = await openApp(browser(), web);
      const log = violationLog(page);
      try {
        await checkEveryPage(page, log, 'connected');

        await openPage(page, 'jobs');
        await waitRowState(page, running.jobId, ['运行中', '排队中']);
        const row = `.jobs-table tr[data-job-id="${running.jobId}"]`;
        await log.check('the job list with a running job');
        await checkDialog(page, log, 'the job detail', {
          open: () => page.click(`${row} .detail-button`),
          selector: '.detail-dialog',
        });
        await checkDialog(page, log, 'the job log', {
          open: () => page.click(`${row} .log-button`),
          selector: '.log-dialog .log-section',
        });
        await checkDialog(page, log, 'the cancel question', {
          open: () => page.click(`${row} .cancel-button`),
          selector: '.cancel-dialog',
        });

        await openPage(page, 'accounting');
        const record = `.records-table tr[data-job-id="${finished.jobId}"]`;
        for (let tries = 0; !(await page.isVisible(record)) && tries < 60; tries += 1) {
          await page.waitForTimeout(1000);
          await page.click('.refresh-button:not(:disabled)');
          await log.settle();
        }
        await checkDialog(page, log, 'the job record', {
          open: () => page.click(`${record} .detail-button`),
          selector: '.record-dialog',
        });

        await openPage(page, 'dashboard');
        await page.waitForSelector('.add-core-hours');
        await checkDialog(page, log, 'the core-hour dialog', {
          open: () => page.click('.add-core-hours'),
          selector: '.core-hour-dialog',
        });

        await openPage(page, 'files');
        await page.dblclick(`.file-table tr[data-name="${dir}"]`);
        await page.waitForSelector('.file-table tr[data-name="note.txt"]');
        await log.check('a directory of the file page');
        const fileRow = '.file-table tr[data-name="note.txt"]';
        await checkDialog(page, log, 'the move dialog', {
          open: () => page.click(`${fileRow} .move-button`),
          selector: '.move-dialog .current-path',
        });
        await checkDialog(page, log, 'the delete-entry dialog', {
          open: () => page.click(`${fileRow} .delete-button`),
          selector: '.delete-entry-dialog',
        });
        await checkDialog(page, log, 'the text editor', {
          open: () => page.click(`${fileRow} .edit-button`),
          selector: '.text-editor-dialog .cm-content',
          // Closed with a change, it asks first.
          close: async () => {
            await page.click('.text-editor-dialog .cm-content');
            await page.keyboard.type('x');
            await page.click('.text-editor-dialog .editor-close');
            await page.waitForSelector('.editor-question');
            await log.checkAtWidths('the question before a change is dropped');
            await page.click('.editor-question .question-confirm');
          },
        });
        await page.click('.files-page .new-dir-button');
        await log.check('the new-directory row');

        await openPage(page, 'repository');
        await checkDialog(page, log, 'a template', {
          open: () => page.click('.template-card[data-template-id="system:LAMMPS.md"]'),
          selector: '.template-dialog',
        });
        await checkDialog(page, log, 'the new-template dialog', {
          open: () => page.click('.new-template-button'),
          selector: '.new-template-dialog',
        });
        // A template over a form the user has changed asks first.
        await page.click('.template-card[data-template-id="system:LAMMPS.md"]');
        await page.click('.use-template-button');
        await page.waitForSelector('.page[data-page="submit"]', { state: 'visible' });
        await page.fill('textarea[name="command"]', 'my own command');
        await openPage(page, 'repository');
        await page.click('.template-card[data-template-id="system:VASP.md"]');
        await checkDialog(page, log, 'the question before a form is replaced', {
          open: () => page.click('.use-template-button'),
          selector: '.overwrite-dialog',
        });
        // Escape closed the question only; the template is still open under it.
        await page.keyboard.press('Escape');
        await page.waitForSelector('.template-dialog', { state: 'detached' });

        await openPage(page, 'submit');
        await page.waitForFunction(() => document.querySelector('input[name="workDir"]')?.value);
        await checkDialog(page, log, 'the directory picker', {
          open: () => page.click('.pick-button'),
          selector: '.picker-dialog .current-path',
        });
        await page.fill('input[name="jobName"]', 'a11y');
        await page.fill('textarea[name="command"]', 'echo a11y');
        // More CPUs than a node of the partition has: asked first.
        await page.fill('input[name="tasksPerNode"]', '1');
        await page.press('input[name="tasksPerNode"]', 'Tab');
        await page.fill('input[name="cpusPerTask"]', '8');
        await checkDialog(page, log, 'the question before an unfit request', {
          open: () => page.click('.submit-button'),
          selector: '.unfit-dialog',
        });
        await page.fill('input[name="cpusPerTask"]', '1');
        await checkDialog(page, log, 'the script preview', {
          open: () => page.click('.preview-button'),
          selector: '.script-preview .script-text',
        });
        await page.fill('input[name="jobName"]', 'bad name!');
        await page.click('.submit-button');
        await page.waitForSelector('input[name="jobName"][aria-invalid="true"]');
        await log.checkAtWidths('the submission form with a wrong field');

        // Last, as a running transfer holds the file page's buttons.
        await web.emitEvent('transfer:progress', {
          id: 'a11y0000transfer',
          clusterId: profile.id,
          direction: 'download',
          fileName: 'note.txt',
          transferred: 3,
          total: 6,
          percent: 50,
          bytesPerSec: 3,
          status: 'running',
          message: '传输中',
        });
        await page.waitForSelector('.transfer-panel.status-running');
        await log.checkAtWidths('the transfer panel');

        log.assertNone();
        assert.deepEqual(errors, []);
      } finally {
        await web.call('CancelJob', profile.id, running.jobId).catch(() => {});
        runAsUser(USER1, `rm -rf ${dir}`);
        await page.close();
      }
    } finally {
      assert.equal(await web.stop(), 0, web.stderr());
    }
  });

  test('the prompt for a one-time code', () =>
    withWeb(async (web) => {
      await saveProfile(web, 'otp', MAIN, OTP_USER);
      const { page } = await openApp(browser(), web);
      const log = violationLog(page);
      await page.fill('.password-input', OTP_USER.password);
      await page.click('.connect-button');
      await page.waitForSelector('.trust-dialog', { timeout: 15000 });
      await page.click('.trust-confirm');
      await checkDialog(page, log, 'the prompt for a code', {
        open: async () => {},
        selector: '.auth-prompt-dialog',
        close: async () => {
          await page.fill('.auth-prompt-input', nextOneTimeCode());
          await page.press('.auth-prompt-input', 'Enter');
        },
      });
      await page.waitForSelector('.disconnect-button');
      log.assertNone();
      await page.close();
    }));

  test('the update dialog', async () => {
    const host = await startUpdateHost();
    const web = await startUpdatingWeb(host);
    try {
      await host.publish({ versionCode: 905, notes: '作业列表刷新更快', pkg: zip([{ name: 'a.txt', data: 'a' }]) });
      const { page } = await openApp(browser(), web);
      const log = violationLog(page);
      await checkDialog(page, log, 'the update dialog', {
        open: async () => {},
        selector: '.update-dialog',
      });
      log.assertNone();
      await page.close();
    } finally {
      await web.stop();
      await host.close();
    }
  });
});

describe('keyboard and forms', () => {
  test('a dialog keeps Tab inside; it and the connection pop-up close on Escape and give the focus back', () =>
    withWeb(async (web) => {
      await saveProfile(web, '主集群', MAIN, USER1);
      const { page, errors } = await openApp(browser(), web);
      await openPage(page, 'clusters');
      await page.focus('.cluster-card .delete-button');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.delete-dialog');
      const insideDialog = () =>
        page.evaluate(() => Boolean(document.activeElement?.closest('.delete-dialog [role="dialog"]')));
      const focused = () => page.evaluate(() => document.activeElement?.textContent.trim());
      assert.equal(await insideDialog(), true, 'the dialog takes the focus');
      // Round the dialog's controls twice in each direction: the focus never leaves it.
      const seen = new Set();
      for (const key of ['Tab', 'Shift+Tab']) {
        for (let step = 0; step < 6; step += 1) {
          await page.keyboard.press(key);
          assert.equal(await insideDialog(), true, `${key} ${step + 1} stays in the dialog`);
          seen.add(await focused());
        }
      }
      assert.ok(seen.has('取消') && seen.has('删除配置'), `the focus went round the buttons: ${[...seen]}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.delete-dialog', { state: 'detached' });
      assert.equal(
        await page.evaluate(() => document.activeElement?.matches('.cluster-card .delete-button')),
        true,
        'the focus is back on the button that opened the dialog',
      );
      assert.equal(
        await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle),
        'solid',
        'the focused button shows its ring',
      );
      assert.equal((await web.call('ListClusters')).length, 1, 'Escape deleted nothing');

      // The connection pop-up of the folded sidebar, opened and closed from the keyboard.
      await page.setViewportSize({ width: 820, height: 600 });
      await page.focus('.connection-toggle');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.connection-popup');
      assert.equal(await page.evaluate(() => document.activeElement?.closest('.connection-popup') !== null), true);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.connection-popup', { state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.matches('.connection-toggle')), true);
      await page.setViewportSize({ width: 1280, height: 800 });

      // Asked for less motion, the dialog appears without its fade.
      const fade = async () => {
        await page.click('.cluster-card .delete-button');
        const duration = await page.$eval('.modal-backdrop', (el) => getComputedStyle(el).animationDuration);
        await page.keyboard.press('Escape');
        return duration;
      };
      assert.equal(await fade(), '0.12s');
      await page.emulateMedia({ reducedMotion: 'reduce' });
      assert.equal(await fade(), '1e-05s');
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('the submission form marks the field the cluster refused, describes it and moves the focus to it', () =>
    withWeb(async (web) => {
      const profile = await saveProfile(web, '主集群', MAIN, USER1);
      await connectDirectly(web, profile.id, USER1.password);
      const { page, errors, of } = await openApp(browser(), web);
      await openPage(page, 'submit');
      await page.waitForFunction(() => document.querySelector('input[name="workDir"]')?.value);
      // The rule of the job name shows under the field before anything is typed.
      assert.deepEqual(
        await page.$eval('input[name="jobName"]', (field) => {
          const ids = (field.getAttribute('aria-describedby') ?? '').split(' ');
          return [field.getAttribute('aria-invalid'), ids.map((id) => document.getElementById(id)?.textContent.trim())];
        }),
        [null, ['1 到 64 个字符，只能使用字母、数字、点（.）、下划线（_）和短横线（-）']],
      );

      const good = { jobName: 'a11y', timeLimit: '', memory: '', array: '', dependency: '', command: 'echo a11y' };
      // Each value is refused by the cluster's own checks, whose message names the field.
      for (const [field, value, message] of [
        ['jobName', 'bad name!', /^作业名称只能包含字母、数字、点、下划线和短横线/],
        ['timeLimit', '1:2:3:4', /^运行时间格式无效/],
        ['memory', '4GB', /^内存格式无效/],
        ['array', '1-x', /^作业数组格式无效/],
        ['dependency', 'later', /^作业依赖格式无效/],
        ['command', '   ', /^请输入运行命令$/],
      ]) {
        for (const [name, text] of Object.entries({ ...good, [field]: value })) {
          await page.fill(`[name="${name}"]`, text);
        }
        await page.focus('.submit-button');
        await page.keyboard.press('Enter');
        const notice = await waitNotice(page, 'error', message);
        await page.waitForFunction((name) => document.activeElement?.getAttribute('name') === name, field);
        assert.deepEqual(await markedFields(page, '.submit-form'), [[field, notice]], field);
        if (field === 'jobName') await page.screenshot({ path: `${SHOTS}/submit-marked-field-1280.png` });
        // Changed, the field is no longer marked.
        await page.keyboard.type('1');
        assert.deepEqual(await markedFields(page, '.submit-form'), [], `${field} after typing`);
        await page.click('.notice.error .notice-close');
      }
      assert.equal(of('SubmitJob').length, 6);
      assert.deepEqual(errors, []);
      await page.close();
    }));
});
