import { EditorState } from '@codemirror/state'
import { beforeEach, describe, expect, it } from 'vitest'
import type { FileEntry, RemoteTextFile, RemoteTextFileSaved } from '../bridge/records'
import { fakeBridge, pending, settle, type FakeBridge } from '../testing/fakeBridge'
import { fileEntry, fileListing } from '../testing/fileFixtures'
import { leaveClusterCases } from '../testing/leaveCluster'
import { profileA as a, profileB as b } from '../testing/profiles'
import { BLOCKED_LINK } from './files'
import { createPageState, type PageState } from './pageState'
import { TEXT_FILE_LIMIT, isShellScript, lineSeparatorOf, textEditBlock } from './textEditor'

const script = fileEntry('/home/u/job.sh')
const notes = fileEntry('/home/u/notes.txt')
const home = fileListing('/home/u', [script, notes])
const scriptFile: RemoteTextFile = {
  content: '#!/bin/bash\n#SBATCH -n 1\necho hi\n',
  size: 33,
  modifiedAt: '2024-05-03T10:20:30+08:00',
  mode: '-rwxr-xr-x',
}

// Two connected profiles, A selected, its home listed; the cluster holds job.sh as `scriptFile`.
let backend: FakeBridge
let page: PageState
beforeEach(async () => {
  backend = fakeBridge({
    IsConnected: () => true,
    ListFiles: () => home,
    ReadRemoteTextFile: () => scriptFile,
    WriteRemoteTextFile: () => ({ modifiedAt: '2024-05-03T10:25:00+08:00' }),
  })
  page = createPageState(backend.bridge)
  Object.assign(page.store.state, { clusters: [a, b], selectedClusterId: 'a', connected: true, page: 'files' })
  await page.files.loadDirectory('')
})

const editor = () => page.textEditor.editor
const notices = () => [page.store.state.successNotice, page.store.state.errorNotice]

async function openEdited(text: string): Promise<void> {
  await page.textEditor.open(script)
  page.textEditor.edit(text)
}

describe('which entries can be edited', () => {
  const fileLink: FileEntry = { ...fileEntry('/home/u/link.sh'), isSymlink: true, mode: 'lrwxrwxrwx' }
  const fifo: FileEntry = { ...fileEntry('/home/u/pipe'), mode: 'prw-r--r--' }
  it.each([
    ['a regular file', notes, ''],
    ['a file of exactly 5 MiB', { ...notes, size: TEXT_FILE_LIMIT }, ''],
    ['a file one byte larger', { ...notes, size: TEXT_FILE_LIMIT + 1 }, '超过 5 MiB 的文件不能在此编辑'],
    ['a directory', fileEntry('/home/u/data', 'dir'), '目录不能编辑'],
    ['a link out of the home', fileEntry('/home/u/etc', 'outsideLink'), BLOCKED_LINK],
    ['a link to a file inside the home (saving would replace the link)', fileLink, '只能编辑普通文件'],
    ['a named pipe', fifo, '只能编辑普通文件'],
  ])('%s', async (_name, entry, block) => {
    expect(textEditBlock(entry)).toBe(block)
    await page.textEditor.open(entry)
    expect(backend.callsOf('ReadRemoteTextFile')).toEqual(block ? [] : [['a', entry.rawPath]])
    expect(page.store.state.errorNotice).toBe(block)
  })

  it.each([
    ['job.sh', 'echo', true],
    ['run.SLURM', '', true],
    ['job', '#!/bin/bash\necho', true],
    ['job', '#!/usr/bin/env sh\n', true],
    ['job.py', '#!/usr/bin/env python3\n', false],
    ['input.txt', 'bash is mentioned\n', false],
  ])('%s starting %j reads as a shell script: %s', (name, content, shell) => {
    expect(isShellScript(name, content)).toBe(shell)
  })
})

describe('line breaks', () => {
  // The editor splits and joins lines with the separator chosen for the file, and the
  // text it reports is joined with it (sliceDoc): what it writes back is what it read.
  it.each([
    ['Unix lines', 'a\nb\n', '\n'],
    ['Windows lines', 'a\r\nb\r\n', '\r\n'],
    ['mixed lines', 'a\r\nb\nc', '\n'],
    ['a lone carriage return', 'a\rb\n', '\n'],
    ['no line break', 'a\rb', '\n'],
    ['an empty file', '', '\n'],
  ])('%s come back unchanged', (_name, content, separator) => {
    expect(lineSeparatorOf(content)).toBe(separator)
    const state = EditorState.create({ doc: content, extensions: EditorState.lineSeparator.of(separator) })
    expect(state.sliceDoc()).toBe(content)
    const edited = state.update({ changes: { from: 0, insert: 'x' } }).state
    expect(edited.sliceDoc()).toBe(`x${content}`)
  })
})

describe('opening a file', () => {
  it('reads the file by its exact path and shows it unchanged', async () => {
    const raw = fileEntry('/home/u/x\uFFFDy.sh', 'file', '/home/u/x\u0000ffy.sh')
    await page.textEditor.open(raw)
    expect(backend.callsOf('ReadRemoteTextFile')).toEqual([['a', '/home/u/x\u0000ffy.sh']])
    expect(editor()).toMatchObject({
      file: { clusterId: 'a', rawPath: '/home/u/x\u0000ffy.sh', path: '/home/u/x\uFFFDy.sh', name: 'x\uFFFDy.sh' },
      saved: scriptFile,
      text: scriptFile.content,
      textVersion: 1,
    })
    expect(page.textEditor.dirty.value).toBe(false)
  })

  it('a file the back end refuses is not shown, and the notice says why', async () => {
    backend.answers.ReadRemoteTextFile = () => {
      throw new Error('文件不是 UTF-8 文本，不能编辑')
    }
    await page.textEditor.open(script)
    expect(editor().file).toBeNull()
    expect(notices()).toEqual(['', '文件不是 UTF-8 文本，不能编辑'])
  })

  it('the text counts as modified while it differs from the file', async () => {
    await openEdited('#!/bin/bash\necho bye\n')
    expect(page.textEditor.dirty.value).toBe(true)
    page.textEditor.edit(scriptFile.content)
    expect(page.textEditor.dirty.value).toBe(false)
  })
})

describe('saving', () => {
  it('writes the text against the time the file was read, then against the time of that save', async () => {
    await openEdited('echo one\n')
    await page.textEditor.save()
    expect(backend.callsOf('WriteRemoteTextFile')).toEqual([
      ['a', '/home/u/job.sh', 'echo one\n', scriptFile.modifiedAt],
    ])
    expect(editor()).toMatchObject({
      saving: false,
      failure: '',
      justSaved: true,
      saved: { content: 'echo one\n', size: 9, modifiedAt: '2024-05-03T10:25:00+08:00', mode: '-rwxr-xr-x' },
    })
    expect(page.textEditor.dirty.value).toBe(false)
    expect(notices()).toEqual(['已保存：job.sh', ''])
    // The listing shows the file's new size and time.
    expect(backend.callsOf('ListFiles').at(-1)).toEqual(['a', '/home/u'])

    page.textEditor.edit('echo 二\n')
    await page.textEditor.save()
    expect(backend.callsOf('WriteRemoteTextFile')[1]).toEqual([
      'a',
      '/home/u/job.sh',
      'echo 二\n',
      '2024-05-03T10:25:00+08:00',
    ])
    expect(editor().saved?.size).toBe(9)
  })

  it('shows that it runs, writes nothing twice, and what is typed meanwhile stays unsaved', async () => {
    const reply = pending<RemoteTextFileSaved>()
    backend.answers.WriteRemoteTextFile = () => reply.promise
    await openEdited('echo one\n')
    const saving = page.textEditor.save()
    expect(editor().saving).toBe(true)
    await page.textEditor.save()
    page.textEditor.requestClose()
    expect(editor()).toMatchObject({ question: null, file: { name: 'job.sh' } })
    page.textEditor.edit('echo one two\n')
    reply.resolve({ modifiedAt: 'later' })
    await saving
    expect(backend.callsOf('WriteRemoteTextFile')).toHaveLength(1)
    expect(editor()).toMatchObject({ saving: false, justSaved: false, text: 'echo one two\n' })
    expect(page.textEditor.dirty.value).toBe(true)
  })

  it('an unchanged text is not written', async () => {
    await page.textEditor.open(script)
    await page.textEditor.save()
    expect(backend.callsOf('WriteRemoteTextFile')).toEqual([])
  })

  it('a save refused because the file changed keeps the text; reading the cluster version is the user’s choice', async () => {
    const changed = '该文件在读取后已在集群上被修改，未保存'
    backend.answers.WriteRemoteTextFile = () => {
      throw new Error(changed)
    }
    await openEdited('mine\n')
    await page.textEditor.save()
    expect(editor()).toMatchObject({ failure: changed, text: 'mine\n', saving: false, saved: scriptFile })
    expect(page.textEditor.dirty.value).toBe(true)
    expect(notices()).toEqual(['', ''])

    // Reading the cluster's version asks first; "继续编辑" keeps everything.
    const theirs: RemoteTextFile = { ...scriptFile, content: 'theirs\n', modifiedAt: 'theirs-time' }
    backend.answers.ReadRemoteTextFile = () => theirs
    await page.textEditor.requestReload()
    expect(editor().question).toBe('reload')
    page.textEditor.keepEditing()
    expect(editor()).toMatchObject({ question: null, text: 'mine\n' })
    expect(backend.callsOf('ReadRemoteTextFile')).toHaveLength(1)

    await page.textEditor.requestReload()
    await page.textEditor.confirmQuestion()
    expect(editor()).toMatchObject({ text: 'theirs\n', saved: theirs, textVersion: 2, failure: '' })
    // Saving again (say the user brought back their text) names the new time.
    backend.answers.WriteRemoteTextFile = () => ({ modifiedAt: 'mine-time' })
    page.textEditor.edit('mine\n')
    await page.textEditor.save()
    expect(backend.callsOf('WriteRemoteTextFile').at(-1)).toEqual(['a', '/home/u/job.sh', 'mine\n', 'theirs-time'])
  })

  it('a failed read of the cluster version keeps the text and says why in the editor', async () => {
    await openEdited('mine\n')
    backend.answers.ReadRemoteTextFile = () => {
      throw new Error('读取文件失败: 连接超时')
    }
    await page.textEditor.requestReload()
    await page.textEditor.confirmQuestion()
    expect(editor()).toMatchObject({ failure: '读取文件失败: 连接超时', text: 'mine\n', saved: scriptFile })
    expect(notices()).toEqual(['', ''])
  })
})

describe('closing', () => {
  it('closes at once without unsaved changes', async () => {
    await page.textEditor.open(script)
    page.textEditor.requestClose()
    expect(editor()).toMatchObject({ file: null, question: null, text: '' })
  })

  it('asks with unsaved changes: "继续编辑" keeps the text, "放弃修改" closes', async () => {
    await openEdited('mine\n')
    page.textEditor.requestClose()
    expect(editor()).toMatchObject({ question: 'close', file: { name: 'job.sh' } })
    page.textEditor.keepEditing()
    expect(editor()).toMatchObject({ question: null, text: 'mine\n' })
    page.textEditor.requestClose()
    await page.textEditor.confirmQuestion()
    expect(editor()).toMatchObject({ file: null, question: null })
    expect(backend.callsOf('WriteRemoteTextFile')).toEqual([])
  })
})

describe('replies that come late', () => {
  it.each(leaveClusterCases(() => backend))('a file read that comes after %s is dropped', async (_name, leave) => {
    const late = pending<RemoteTextFile>()
    backend.answers.ReadRemoteTextFile = () => late.promise
    const opening = page.textEditor.open(script)
    await settle()
    expect(editor().loading).toBe(true)
    await leave(page)
    expect(editor().file).toBeNull()
    late.resolve(scriptFile)
    await opening
    expect(editor()).toMatchObject({ file: null, saved: null, text: '', loading: false })
  })

  it('a save that answers after another cluster was selected changes nothing', async () => {
    const late = pending<RemoteTextFileSaved>()
    backend.answers.WriteRemoteTextFile = () => late.promise
    await openEdited('mine\n')
    const saving = page.textEditor.save()
    await settle()
    await page.connection.selectCluster('b')
    late.resolve({ modifiedAt: 'later' })
    await saving
    expect(editor()).toMatchObject({ file: null, saving: false, justSaved: false })
    expect(notices()).toEqual(['', ''])
  })

  it('the read of a file closed before it came does not show in the next file opened', async () => {
    const first = pending<RemoteTextFile>()
    backend.answers.ReadRemoteTextFile = () => first.promise
    const opening = page.textEditor.open(script)
    await settle()
    page.textEditor.requestClose()
    backend.answers.ReadRemoteTextFile = () => ({ ...scriptFile, content: 'notes\n' })
    await page.textEditor.open(notes)
    first.resolve(scriptFile)
    await opening
    expect(editor()).toMatchObject({ file: { name: 'notes.txt' }, text: 'notes\n' })
  })
})
