import { beforeEach, describe, expect, it } from 'vitest'
import type { JobTemplate, JobTemplateCatalog } from '../bridge/records'
import { fakeBridge, pending, settle, type FakeBridge } from '../testing/fakeBridge'
import { createPageState, type PageState } from './pageState'
import { initialSubmitForm } from './submit'
import { overwritesForm, splitTemplateTags, templateInitial } from './repository'

function template(name: string, extra: Partial<JobTemplate> = {}): JobTemplate {
  return {
    id: `system:${name}.md`,
    name,
    description: '',
    category: '',
    tags: null,
    instructions: '# 使用说明',
    environment: `module load ${name}`,
    command: `mpirun ${name}`,
    source: 'system',
    editable: false,
    valid: true,
    ...extra,
  }
}

function catalog(templates: JobTemplate[], extra: Partial<JobTemplateCatalog> = {}): JobTemplateCatalog {
  return { templates, userTemplatesAvailable: true, userDirectory: '$HOME/.veltra/job-templates', ...extra }
}

describe('template helpers', () => {
  it.each([
    ['CPU，, MPI,, abaqus ', ['CPU', 'MPI', 'abaqus']],
    ['', []],
    [' ，, ', []],
    ['分子 动力学，GPU', ['分子 动力学', 'GPU']],
  ])('the tags text %j gives %j', (text, tags) => {
    expect(splitTemplateTags(text)).toEqual(tags)
  })

  it.each([
    ['a blank form', '', ' \n', false],
    ['the same environment and command', 'module load LAMMPS', 'mpirun LAMMPS', false],
    ['another command', 'module load LAMMPS', 'lmp -in x', true],
    ['only an environment of its own', 'module load gcc', '', true],
  ])('using LAMMPS on %s asks first: %s', (_, environment, command, asks) => {
    expect(overwritesForm(template('LAMMPS'), { environment, command })).toBe(asks)
  })

  it('takes the first character of the name, in upper case', () => {
    expect([templateInitial('abaqus'), templateInitial(' 分子'), templateInitial('𝔸x'), templateInitial('')]).toEqual([
      'A',
      '分',
      '𝔸',
      '?',
    ])
  })
})

describe('the template catalogue', () => {
  let backend: FakeBridge
  let page: PageState
  beforeEach(() => {
    backend = fakeBridge({ ListAvailableJobTemplates: () => catalog([template('LAMMPS')]) })
    page = createPageState(backend.bridge)
  })

  it('asks with the cluster id only while connected', async () => {
    const { store, repository } = page
    store.state.selectedClusterId = 'c1'
    await store.switchPage('repository')
    store.state.connected = true
    await store.switchPage('repository')
    expect(backend.callsOf('ListAvailableJobTemplates')).toEqual([[''], ['c1']])
    expect(repository.repository).toMatchObject({ loaded: true, userTemplatesAvailable: true, warning: '' })
    expect(repository.repository.templates.map((t) => t.name)).toEqual(['LAMMPS'])
  })

  it('keeps the warning, and forgets everything when the load fails', async () => {
    const { store, repository } = page
    backend.answers.ListAvailableJobTemplates = () =>
      catalog([template('VASP')], {
        userTemplatesAvailable: false,
        warning: '用户模板暂时无法读取：拒绝访问',
        userDirectory: '',
      })
    await repository.loadCatalogue()
    expect(repository.repository).toMatchObject({
      warning: '用户模板暂时无法读取：拒绝访问',
      userDirectory: '$HOME/.veltra/job-templates',
    })

    backend.answers.ListAvailableJobTemplates = () => {
      throw new Error('读取内置作业模板失败: 坏')
    }
    await repository.loadCatalogue()
    expect(repository.repository).toMatchObject({
      templates: [],
      warning: '',
      userTemplatesAvailable: false,
      loaded: false,
    })
    expect(store.state.errorNotice).toBe('读取内置作业模板失败: 坏')
  })

  it('drops a reply for a cluster left behind, and the user templates with it', async () => {
    const { store, repository } = page
    Object.assign(store.state, { selectedClusterId: 'c1', connected: true })
    await repository.loadCatalogue()
    const reply = pending<JobTemplateCatalog>()
    backend.answers.ListAvailableJobTemplates = () => reply.promise
    const loading = repository.loadCatalogue()
    expect(repository.catalogueLoading()).toBe(true)
    store.state.selectedClusterId = 'c2'
    store.clearClusterData('select')
    reply.resolve(catalog([template('mine', { source: 'user', id: 'user:mine.md' })]))
    await loading
    expect(repository.repository.templates).toEqual([])
    expect(repository.catalogueLoading()).toBe(false)
  })
})

describe('using a template', () => {
  let page: PageState
  beforeEach(() => {
    const backend = fakeBridge({
      GetClusterResources: () => ({ available: false, message: '', partitions: [] }),
      GetDefaultWorkDirectory: () => '/home/u',
    })
    page = createPageState(backend.bridge)
    Object.assign(page.store.state, { selectedClusterId: 'c1', connected: true, page: 'repository' })
  })

  it('fills only the environment and the command, closes the dialog and shows the form', async () => {
    const { submit, repository, store } = page
    Object.assign(submit.submit.form, { jobName: 'run', nodes: 2, workDir: '/home/u/x', partition: 'debug' })
    const before = { ...submit.submit.form }
    const lammps = template('LAMMPS')
    repository.openDetail(lammps)
    await repository.useTemplate(lammps)
    expect(submit.submit.form).toEqual({ ...before, environment: 'module load LAMMPS', command: 'mpirun LAMMPS' })
    expect(repository.repository.detail).toBeNull()
    expect(store.state.page).toBe('submit')
    expect(store.state.successNotice).toBe('已应用作业模板“LAMMPS”，请检查参数后再提交')
  })

  it('asks before replacing what the form has, and applies once confirmed', async () => {
    const { submit, repository, store } = page
    submit.submit.form.command = 'my own command'
    const vasp = template('VASP')
    repository.openDetail(vasp)
    await repository.useTemplate(vasp)
    expect(repository.repository.overwrite).toStrictEqual(vasp)
    expect(submit.submit.form.command).toBe('my own command')
    expect(store.state.page).toBe('repository')

    repository.dismissOverwrite()
    expect(repository.repository.detail).toStrictEqual(vasp)
    await repository.useTemplate(vasp)
    await repository.confirmOverwrite()
    expect(submit.submit.form.command).toBe('mpirun VASP')
    expect([repository.repository.overwrite, repository.repository.detail, store.state.page]).toEqual([
      null,
      null,
      'submit',
    ])
  })

  it('refuses a malformed template', async () => {
    const { submit, repository, store } = page
    await repository.useTemplate(template('坏', { valid: false, error: '缺少“## 运行命令”章节' }))
    expect(store.state.errorNotice).toBe('模板“坏”不可用：缺少“## 运行命令”章节')
    expect(submit.submit.form).toEqual(initialSubmitForm())
  })
})

describe('the new-template dialog', () => {
  let backend: FakeBridge
  let page: PageState
  beforeEach(() => {
    backend = fakeBridge({ ListAvailableJobTemplates: () => catalog([]) })
    page = createPageState(backend.bridge)
    Object.assign(page.store.state, { selectedClusterId: 'c1', connected: true, page: 'repository' })
  })

  it('opens only with a connection, and empty', () => {
    const { repository, store } = page
    repository.repository.editor.name = 'old'
    store.state.connected = false
    repository.openEditor()
    expect(repository.repository.editorOpen).toBe(false)
    expect(store.state.errorNotice).toBe('请先选择并连接集群，再新建用户模板')
    store.state.connected = true
    repository.openEditor()
    expect(repository.repository.editorOpen).toBe(true)
    expect(repository.repository.editor.name).toBe('')
  })

  it.each([
    ['the connection is gone', false, 'x', 'run', '当前集群连接已断开，请重新连接后再保存'],
    ['the name is blank', true, '  ', 'run', '请输入模板名称'],
    ['the command is blank', true, 'x', ' \n ', '请输入运行命令'],
  ])('refuses to save when %s', async (_, connected, name, command, message) => {
    const { repository, store } = page
    repository.openEditor()
    Object.assign(repository.repository.editor, { name, command })
    store.state.connected = connected
    await repository.saveTemplate()
    expect(store.state.errorNotice).toBe(message)
    expect(backend.callsOf('CreateUserJobTemplate')).toEqual([])
    expect(repository.repository.editorOpen).toBe(true)
  })

  it('sends the fields as typed with the tags split, then closes and reloads the catalogue', async () => {
    const { repository, store } = page
    backend.answers.CreateUserJobTemplate = (request) => template(request.name.trim(), { source: 'user' })
    repository.openEditor()
    Object.assign(repository.repository.editor, {
      name: ' ABAQUS ',
      category: 'CAE',
      description: '说明',
      tags: 'CPU，, MPI,, abaqus ',
      instructions: '准备 .inp',
      environment: 'module load abaqus',
      command: 'abaqus job=x',
    })
    await repository.saveTemplate()
    expect(backend.callsOf('CreateUserJobTemplate')).toEqual([
      [
        {
          clusterId: 'c1',
          name: ' ABAQUS ',
          category: 'CAE',
          description: '说明',
          tags: ['CPU', 'MPI', 'abaqus'],
          instructions: '准备 .inp',
          environment: 'module load abaqus',
          command: 'abaqus job=x',
        },
      ],
    ])
    expect(repository.repository.editorOpen).toBe(false)
    expect(backend.callsOf('ListAvailableJobTemplates')).toEqual([['c1']])
    expect(store.state.successNotice).toBe('用户模板“ABAQUS”已保存到 $HOME/.veltra/job-templates')
  })

  it('keeps the dialog open after a failed save, and cannot be closed while saving', async () => {
    const { repository, store } = page
    const reply = pending<JobTemplate>()
    backend.answers.CreateUserJobTemplate = () => reply.promise
    repository.openEditor()
    Object.assign(repository.repository.editor, { name: 'LAMMPS', command: 'run' })
    const saving = repository.saveTemplate()
    await settle()
    repository.closeEditor()
    expect(repository.repository).toMatchObject({ editorOpen: true, saving: true })
    reply.reject(new Error('用户模板“LAMMPS”已存在，请使用其他名称'))
    await saving
    expect(repository.repository).toMatchObject({ editorOpen: true, saving: false })
    expect(store.state.errorNotice).toBe('用户模板“LAMMPS”已存在，请使用其他名称')
    expect(backend.callsOf('ListAvailableJobTemplates')).toEqual([])
  })
})
