// The text editor of the file page: one remote text file at a time, read
// whole, edited in the page and written back in one piece. A save names the
// modification time the file had when it was read, so a file changed on the
// cluster in the meantime is refused, and the user's text stays in the editor
// until the user decides (save again after reading the cluster's version, or
// leave). Closing with unsaved changes asks first. The file belongs to the
// cluster that was selected when it was opened: another selection closes it,
// and a reply that comes after that is dropped.
import { computed, reactive } from 'vue'
import { errorText, type Bridge } from '../bridge/bridge'
import type { ExactPath, FileEntry, RemoteTextFile } from '../bridge/records'
import { createClusterLoad } from './clusterLoad'
import { BLOCKED_LINK, type Files } from './files'
import type { SharedState } from './sharedState'

/** The largest file the back end reads for editing. */
export const TEXT_FILE_LIMIT = 5 * 1024 * 1024

/** Why "编辑" is not offered for an entry; empty when it is. */
export function textEditBlock(entry: FileEntry): string {
  if (entry.isDir) return '目录不能编辑'
  if (!entry.canOpen) return BLOCKED_LINK
  if (entry.isSymlink || !entry.mode.startsWith('-')) return '只能编辑普通文件'
  if (entry.size > TEXT_FILE_LIMIT) return '超过 5 MiB 的文件不能在此编辑'
  return ''
}

const SHELL_NAME = /\.(sh|bash|zsh|ksh|slurm|sbatch|pbs)$/i
const SHELL_LINE = /^#![^\n]*\b(sh|bash|zsh|ksh|dash)\b/

/** Whether the file reads as a shell script: its name, or a first line "#!" that runs a shell. */
export function isShellScript(name: string, content: string): boolean {
  return SHELL_NAME.test(name) || SHELL_LINE.test(content)
}

/**
 * The line break the editor joins lines with, so that the text written back
 * keeps the file's own: "\r\n" when every line break is one, else "\n" (a
 * lone "\r" then stays a character of its line).
 */
export function lineSeparatorOf(content: string): '\n' | '\r\n' {
  let crlf = 0
  let lf = 0
  for (let at = content.indexOf('\n'); at >= 0; at = content.indexOf('\n', at + 1)) {
    lf++
    if (at > 0 && content[at - 1] === '\r') crlf++
  }
  return lf > 0 && crlf === lf ? '\r\n' : '\n'
}

/** The file being edited, with the cluster that was selected when it was opened. */
export interface EditedFile {
  clusterId: string
  rawPath: ExactPath
  /** For display only (`FileEntry.path`). */
  path: string
  name: string
}

/** What the editor asks before it lets unsaved changes go. */
export type EditorQuestion = 'close' | 'reload'

export function createTextEditor({ bridge, store, files }: { bridge: Bridge; store: SharedState; files: Files }) {
  const { state } = store
  const fileLoad = createClusterLoad(store)
  // Each opening of a file is a session of its own: a save's reply counts only in its session.
  let session = 0

  const editor = reactive({
    /** The file open in the editor; null while the editor is closed. */
    file: null as EditedFile | null,
    /** The file as the cluster holds it, from the last read or save; null until the first read has come. */
    saved: null as RemoteTextFile | null,
    /** The text in the editor. */
    text: '',
    /** Counts the times the text was replaced by what the cluster holds: the view then takes `text`. */
    textVersion: 0,
    get loading(): boolean {
      return fileLoad.loading
    },
    saving: false,
    /** Why the last save or read failed; empty when it did not. The text is kept. */
    failure: '',
    /** The last save succeeded and nothing was typed since. */
    justSaved: false,
    /** The question shown over the editor; null while none is. */
    question: null as EditorQuestion | null,
  })

  /** The text differs from what the cluster holds. */
  const dirty = computed(() => editor.saved !== null && editor.text !== editor.saved.content)

  /** "编辑": reads the file and shows it; a file that cannot be read is not shown and the notice says why. */
  async function open(entry: FileEntry): Promise<void> {
    const block = textEditBlock(entry)
    if (block) {
      store.showError(block)
      return
    }
    if (editor.file) return
    session++
    Object.assign(editor, { saved: null, text: '', saving: false, failure: '', justSaved: false, question: null })
    editor.file = { clusterId: state.selectedClusterId, rawPath: entry.rawPath, path: entry.path, name: entry.name }
    await read({ opening: true })
  }

  /** Reads the open file from the cluster into the editor. */
  async function read({ opening }: { opening: boolean }): Promise<void> {
    const file = editor.file
    if (!file) return
    await fileLoad.run(
      (clusterId) => bridge.call('ReadRemoteTextFile', clusterId, file.rawPath),
      (result) => {
        Object.assign(editor, { saved: result, text: result.content, failure: '', justSaved: false })
        editor.textVersion++
      },
      opening
        ? { failed: closeNow }
        : {
            quiet: true,
            failed: (err) => {
              editor.failure = errorText(err)
            },
          },
    )
  }

  /** What the view reports after each change of its text. */
  function edit(text: string): void {
    if (text === editor.text) return
    editor.text = text
    editor.justSaved = false
  }

  /** Ctrl+S and "保存": writes the text unless it is what the cluster holds already. */
  async function save(): Promise<void> {
    const { file, saved } = editor
    if (!file || !saved || editor.saving || editor.loading || !dirty.value) return
    const mine = session
    const text = editor.text
    editor.saving = true
    editor.failure = ''
    try {
      const result = await bridge.call('WriteRemoteTextFile', file.clusterId, file.rawPath, text, saved.modifiedAt)
      if (mine !== session) return
      const size = new TextEncoder().encode(text).length
      editor.saved = { ...saved, content: text, size, modifiedAt: result.modifiedAt }
      editor.justSaved = editor.text === text
      store.showSuccess(`已保存：${file.name}`)
      const shown = files.files.listing?.rawPath
      if (shown !== undefined) void files.reloadAfterChange(file.clusterId, shown)
    } catch (err) {
      if (mine === session) editor.failure = errorText(err)
    } finally {
      if (mine === session) editor.saving = false
    }
  }

  /** "关闭", Escape and the backdrop: asks first when the text has unsaved changes. */
  function requestClose(): void {
    if (!editor.file || editor.saving) return
    if (dirty.value) editor.question = 'close'
    else closeNow()
  }

  /** "重新读取": takes the cluster's version of the file, asking first when the text has unsaved changes. */
  async function requestReload(): Promise<void> {
    if (!editor.file || editor.saving || editor.loading) return
    if (dirty.value) editor.question = 'reload'
    else await read({ opening: false })
  }

  /** The answer to the question: let the changes go and do what was asked. */
  async function confirmQuestion(): Promise<void> {
    const question = editor.question
    editor.question = null
    if (question === 'close') closeNow()
    else if (question === 'reload') await read({ opening: false })
  }

  /** "继续编辑": the question goes, the text stays. */
  function keepEditing(): void {
    editor.question = null
  }

  function closeNow(): void {
    session++
    fileLoad.discard()
    Object.assign(editor, { file: null, saved: null, text: '', saving: false, failure: '', question: null })
  }

  store.onClusterChange(closeNow)

  return { editor, dirty, open, edit, save, requestClose, requestReload, confirmQuestion, keepEditing }
}

export type TextEditor = ReturnType<typeof createTextEditor>
