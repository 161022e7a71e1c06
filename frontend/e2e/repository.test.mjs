// The template repository in Chromium against veltra-web and the local test
// cluster (testing/cluster up): the gallery with and without a connection, a
// malformed user template, the new-template dialog, and applying a template
// to the submission form. The user templates are veltra2's, which no other
// browser test touches.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, openApp, useChromium, waitNotice } from './harness.mjs';
import { USER2, connectedProfile, runRemote, withWeb } from './cluster-fixtures.mjs';
import { openPageByNav, uniqueName } from './jobs-fixtures.mjs';

const browser = useChromium();

const BUILT_IN = [
  'ABACUS',
  'ABAQUS Standard',
  'Comsol',
  'Fluent',
  'Gaussian',
  'Gromacs',
  'LAMMPS',
  'Matlab',
  'MS',
  'OpenFOAM',
  'StarCCM+',
  'VASP',
];
const TEMPLATE_DIR = '$HOME/.veltra/job-templates';

const text = async (page, selector) => (await page.textContent(selector))?.trim();

// The cards as the gallery shows them: id, name, badges, description, tags, footer.
function cards(page) {
  return page.$$eval('.template-card', (els) =>
    els.map((el) => ({
      id: el.dataset.templateId,
      name: el.querySelector('.template-name').textContent.trim(),
      invalid: el.classList.contains('invalid'),
      badges: [...el.querySelectorAll('.badge')].map((badge) => badge.textContent.trim()),
      description: el.querySelector('.template-description').textContent.trim(),
      tags: [...el.querySelectorAll('.tag')].map((tag) => tag.textContent.trim()),
      footer: el.querySelector('.template-footer span').textContent.trim(),
    })),
  );
}

// Replaces veltra2's user templates with the given files (name → document).
async function setUserTemplates(files) {
  await runRemote(USER2, `rm -rf "${TEMPLATE_DIR}" && mkdir -p "${TEMPLATE_DIR}"`);
  for (const [name, document] of Object.entries(files)) {
    await runRemote(USER2, `cat > "${TEMPLATE_DIR}/${name}"`, document);
  }
}

async function openRepository(page) {
  await openPageByNav(page, 'repository');
  await page.waitForSelector('.template-count');
}

async function screenshots(page, name, sizes = [820, 1280, 1920]) {
  // The pointer of the last click would hover a card once the layout changes.
  await page.mouse.move(0, 0);
  for (const width of sizes) {
    await page.setViewportSize({ width, height: width === 820 ? 560 : width === 1280 ? 800 : 1080 });
    await page.screenshot({ path: `${SHOTS}/${name}-${width}.png` });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}

// Opens the connected app on veltra2 and the repository page.
async function openConnectedRepository(web) {
  const profile = await connectedProfile(web, '模板集群', USER2);
  const app = await openApp(browser(), web);
  await openRepository(app.page);
  return { ...app, profile };
}

describe('template repository', () => {
  test('without a connection: the twelve built-in templates, their details, and no new templates', () =>
    withWeb(async (web) => {
      const { page, errors, of } = await openApp(browser(), web);
      await openRepository(page);
      const shown = await cards(page);
      assert.deepEqual(
        shown.map((card) => card.name),
        BUILT_IN,
      );
      assert.deepEqual(shown[1], {
        id: 'system:ABAQUS Standard.md',
        name: 'ABAQUS Standard',
        invalid: false,
        badges: ['系统模板', 'CAE'],
        description: 'ABAQUS Standard 多节点并行计算模板',
        tags: ['ABAQUS', 'CPU', 'MPI'],
        footer: '查看并使用模板',
      });
      assert.deepEqual(shown[0].badges, ['系统模板', '作业模板'], 'a template without a category is a job template');
      assert.equal(await text(page, '.template-count'), '12 个模板');
      assert.equal(
        await text(page, '.repository-hint'),
        '连接集群后可加载和新建该 SSH 用户的模板；当前仅展示系统模板。',
      );
      assert.equal(await page.isDisabled('.new-template-button'), true);
      assert.deepEqual(of('ListAvailableJobTemplates'), [['']]);
      await screenshots(page, 'repository');

      // The keyboard opens a card as well as the mouse.
      await page.focus('.template-card[data-template-id="system:LAMMPS.md"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.template-dialog');
      assert.equal(await text(page, '.template-dialog .modal-title'), 'LAMMPS');
      assert.equal(await text(page, '.template-dialog .modal-subtitle'), 'LAMMPS 多节点并行计算模板');
      // The usage notes drawn from their Markdown: a heading, a list, code, and no mark-up left.
      const notes = '[data-section="instructions"] .markdown-notes';
      await page.waitForSelector(`${notes} h1`);
      assert.equal(await text(page, `${notes} h1`), '使用说明');
      assert.equal(await text(page, `${notes} li:first-child code`), 'JOBNAME');
      assert.doesNotMatch(await text(page, notes), /[#`]/);
      assert.match(await text(page, '[data-section="environment"] pre'), /^unset I_MPI_PMI_LIBRARY/);
      assert.match(await text(page, '[data-section="command"] pre'), /lmp_mpi/);
      assert.equal(
        await text(page, '.template-dialog .actions-note'),
        '系统模板只会填写表单，不会自动提交或执行命令。',
      );
      await screenshots(page, 'repository-detail');
      await page.click('.template-dialog .close-button');
      assert.equal(await page.isVisible('.template-dialog'), false);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('a malformed user template: marked on its card, explained in its dialog, and not usable', () =>
    withWeb(async (web) => {
      await setUserTemplates({
        '坏模板.md': '---\ndescription: 缺了运行命令\n---\n## 软件环境\n```bash\nmodule load x\n```\n',
        'LAMMPS.md': '---\ncategory: 自建\n---\n## 软件环境\n```bash\n```\n## 运行命令\n```bash\nlmp -in my.in\n```\n',
        'notes.txt': 'not a template',
      });
      const { page, errors } = await openConnectedRepository(web);
      assert.equal(await text(page, '.template-count'), '14 个模板');
      assert.equal(await text(page, '.repository-hint'), `用户模板目录：${TEMPLATE_DIR}`);
      const shown = await cards(page);
      const ids = shown.map((card) => card.id);
      assert.equal(
        ids.indexOf('user:LAMMPS.md'),
        ids.indexOf('system:LAMMPS.md') + 1,
        'a user template follows the built-in one of its name',
      );
      assert.deepEqual(shown.find((card) => card.id === 'user:LAMMPS.md').badges, ['用户模板', '自建']);
      assert.deepEqual(
        shown.find((card) => card.id === 'user:LAMMPS.md').tags,
        ['Slurm'],
        'a valid template without tags shows Slurm',
      );
      assert.deepEqual(
        shown.find((card) => card.id === 'user:坏模板.md'),
        {
          id: 'user:坏模板.md',
          name: '坏模板',
          invalid: true,
          badges: ['用户模板', '格式异常'],
          description: '缺少“## 运行命令”章节',
          tags: [],
          footer: '查看格式问题',
        },
      );
      await screenshots(page, 'repository-user');

      await page.click('.template-card[data-template-id="user:坏模板.md"]');
      await page.waitForSelector('.template-dialog .template-invalid');
      assert.equal(await text(page, '.template-dialog .modal-subtitle'), '缺了运行命令');
      assert.equal(await text(page, '.template-invalid strong'), '模板格式不完整');
      assert.equal(await text(page, '.template-error'), '缺少“## 运行命令”章节');
      assert.equal(
        await text(page, '.template-advice'),
        `请修正 ${TEMPLATE_DIR} 中对应的 Markdown 文件后重新打开应用仓库。其他有效模板不受影响。`,
      );
      assert.equal(await page.isVisible('.use-template-button'), false);
      await screenshots(page, 'repository-invalid', [820, 1280]);
      await page.mouse.click(3, 3);
      assert.equal(await page.isVisible('.template-dialog'), false, 'a click on the backdrop closes the dialog');
      assert.deepEqual(errors, []);
      await runRemote(USER2, `rm -rf "${TEMPLATE_DIR}"`);
      await page.close();
    }));

  test('applying a template fills only the environment and the command, asking before it overwrites them', () =>
    withWeb(async (web) => {
      await setUserTemplates({});
      const { page, errors } = await openConnectedRepository(web);
      await openPageByNav(page, 'submit');
      await page.waitForFunction(() => (document.querySelector('input[name="workDir"]')?.value ?? '') !== '');
      await page.fill('input[name="jobName"]', 'keep-me');
      await page.fill('input[name="nodes"]', '2');
      await page.press('input[name="nodes"]', 'Tab');
      await page.fill('input[name="timeLimit"]', '00:30:00');
      const formValues = () =>
        page.$$eval('.submit-form [name]', (els) => Object.fromEntries(els.map((el) => [el.name, el.value])));
      const before = await formValues();

      // A blank form takes the template at once.
      await openPageByNav(page, 'repository');
      await page.click('.template-card[data-template-id="system:LAMMPS.md"]');
      await page.click('.use-template-button');
      await page.waitForSelector('.page[data-page="submit"]', { state: 'visible' });
      await waitNotice(page, 'success', /^已应用作业模板“LAMMPS”，请检查参数后再提交$/);
      const lammps = (await web.call('ListJobTemplates')).find((t) => t.name === 'LAMMPS');
      assert.deepEqual(await formValues(), { ...before, environment: lammps.environment, command: lammps.command });

      // Applying the same template again does not ask.
      await openPageByNav(page, 'repository');
      await page.click('.template-card[data-template-id="system:LAMMPS.md"]');
      await page.click('.use-template-button');
      await page.waitForSelector('.page[data-page="submit"]', { state: 'visible' });

      // A command of the user's own: another template asks first; cancelling keeps everything.
      await page.fill('textarea[name="command"]', 'my own command');
      await openPageByNav(page, 'repository');
      await page.click('.template-card[data-template-id="system:VASP.md"]');
      await page.click('.use-template-button');
      await page.waitForSelector('.overwrite-dialog');
      assert.equal(await text(page, '.overwrite-template'), '将使用模板 VASP');
      assert.equal(
        await text(page, '.overwrite-warning'),
        '只会替换“软件环境”和“运行命令”，节点、核心数、分区和工作目录等参数不会改变。',
      );
      await screenshots(page, 'repository-overwrite');
      await page.click('.overwrite-dialog .button:not(.overwrite-confirm)');
      assert.equal(await page.isVisible('.overwrite-dialog'), false);
      assert.equal(await page.isVisible('.template-dialog'), true, 'the detail stays open');
      await page.click('.use-template-button');
      await page.click('.overwrite-confirm');
      await page.waitForSelector('.page[data-page="submit"]', { state: 'visible' });
      assert.equal(await page.isVisible('.template-dialog'), false);
      const vasp = (await web.call('ListJobTemplates')).find((t) => t.name === 'VASP');
      assert.deepEqual(await formValues(), { ...before, environment: vasp.environment, command: vasp.command });
      await screenshots(page, 'submit-from-template', [1280]);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('the new-template dialog: its checks, the tags split at both commas, saving and a second save of the name', () =>
    withWeb({ scriptedDialogs: true }, async (web) => {
      await setUserTemplates({});
      const { page, errors, of } = await openConnectedRepository(web);
      await page.click('.new-template-button');
      await page.waitForSelector('.new-template-dialog');
      assert.equal(await text(page, '.new-template-dialog .modal-subtitle'), `保存到当前集群的 ${TEMPLATE_DIR}`);
      const save = '.save-template-button';
      assert.equal(await page.isDisabled(save), true, 'nothing typed yet');
      const name = uniqueName('模板');
      await page.fill('input[name="templateName"]', name);
      assert.equal(await page.isDisabled(save), true, 'no command yet');
      await page.fill('textarea[name="templateCommand"]', '   ');
      assert.equal(await page.isDisabled(save), true, 'a blank command');

      // The back end's own checks come back as the error notice; the dialog stays.
      await page.fill('input[name="templateName"]', '.hidden');
      await page.fill('textarea[name="templateCommand"]', 'mpirun abaqus');
      await page.click(save);
      await waitNotice(page, 'error', /^模板名称不能包含路径、换行或以点号开头$/);
      assert.equal(await page.isVisible('.new-template-dialog'), true);

      await page.fill('input[name="templateName"]', name);
      await page.fill('input[name="templateCategory"]', 'CAE');
      await page.fill('input[name="templateDescription"]', '自建的 ABAQUS 模板');
      await page.fill('input[name="templateTags"]', 'CPU，, MPI,, abaqus ');
      await page.fill(
        'textarea[name="templateInstructions"]',
        '准备 `job.inp`，参见 [手册](https://example.org/abaqus?v=1) 或 <a href="javascript:alert(1)">这里</a>',
      );
      await page.fill('textarea[name="templateEnvironment"]', 'module load abaqus');
      await screenshots(page, 'repository-new', [820, 1280, 1920]);
      await page.click(save);
      await waitNotice(page, 'success', new RegExp(`^用户模板“${name}”已保存到 \\$HOME/\\.veltra/job-templates$`));
      assert.equal(await page.isVisible('.new-template-dialog'), false);
      const sent = of('CreateUserJobTemplate').at(-1)[0];
      assert.deepEqual(sent.tags, ['CPU', 'MPI', 'abaqus']);
      const card = `.template-card[data-template-id="user:${name}.md"]`;
      await page.waitForSelector(card);
      const saved = (await cards(page)).find((shown) => shown.name === name);
      assert.deepEqual(saved.tags, ['CPU', 'MPI', 'abaqus']);
      assert.deepEqual(saved.badges, ['用户模板', 'CAE']);
      assert.equal(saved.description, '自建的 ABAQUS 模板');
      assert.equal(await runRemote(USER2, `stat -c %a "${TEMPLATE_DIR}/${name}.md"`), '600\n');

      await page.click(card);
      // Raw HTML stays text; the link opens in the system browser and the page stays.
      const notes = '[data-section="instructions"] .markdown-notes';
      await page.waitForSelector(`${notes} h1`);
      assert.equal(await text(page, `${notes} code`), 'job.inp');
      assert.equal(await page.$$eval(`${notes} a`, (links) => links.length), 1);
      assert.match(await text(page, `${notes} p`), /<a href="javascript:alert\(1\)">这里<\/a>$/);
      const address = page.url();
      const [tab] = await Promise.all([page.context().waitForEvent('page'), page.click(`${notes} a`)]);
      await tab.close();
      assert.deepEqual(await web.openedURLs(), ['https://example.org/abaqus?v=1']);
      assert.equal(page.url(), address);
      await page.click('.template-dialog .close-button');

      // The same name again is refused, and the dialog keeps what was typed.
      await page.click('.new-template-button');
      await page.fill('input[name="templateName"]', `${name}.md`);
      await page.fill('textarea[name="templateCommand"]', 'other');
      await page.click(save);
      await waitNotice(page, 'error', new RegExp(`^用户模板“${name}”已存在，请使用其他名称$`));
      assert.equal(await page.inputValue('textarea[name="templateCommand"]'), 'other');
      assert.equal(await runRemote(USER2, `ls -A "${TEMPLATE_DIR}"`), `${name}.md\n`, 'no temporary file is left');
      assert.deepEqual(errors, []);
      await runRemote(USER2, `rm -rf "${TEMPLATE_DIR}"`);
      await page.close();
    }));
});
