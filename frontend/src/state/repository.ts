// The repository page: the template catalogue (built-in templates and the
// connected cluster's user templates), the detail dialog, applying a template
// to the submission form and the new-template dialog.
import { reactive } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { JobTemplate, JobTemplateCatalog } from '../bridge/records'
import { createClusterLoad } from './clusterLoad'
import type { SharedState } from './sharedState'
import type { Submit } from './submit'

export const DEFAULT_USER_DIRECTORY = '$HOME/.veltra/job-templates'

/** The fields of the new-template dialog, as typed. */
export interface TemplateEditorFields {
  name: string
  description: string
  category: string
  /** Tags separated by ASCII or full-width commas. */
  tags: string
  instructions: string
  environment: string
  command: string
}

export function emptyEditorFields(): TemplateEditorFields {
  return { name: '', description: '', category: '', tags: '', instructions: '', environment: '', command: '' }
}

/** The tags typed in the dialog: split at "," and "，", trimmed, empty ones dropped. */
export function splitTemplateTags(text: string): string[] {
  return text
    .split(/[,，]/)
    .map((tag) => tag.trim())
    .filter((tag) => tag !== '')
}

/** Whether using the template would replace an environment or command the form already has. */
export function overwritesForm(template: JobTemplate, form: { environment: string; command: string }): boolean {
  const filled = form.environment.trim() !== '' || form.command.trim() !== ''
  return filled && (template.environment !== form.environment || template.command !== form.command)
}

/** The card's and the dialog's icon: the name's first character in upper case. */
export function templateInitial(name: string): string {
  return (Array.from(name.trim())[0] ?? '?').toUpperCase()
}

export function templateSourceLabel(template: JobTemplate): string {
  return template.source === 'user' ? '用户模板' : '系统模板'
}

type CatalogueReply = { catalog: JobTemplateCatalog } | { error: unknown }

export function createRepository({ bridge, store, submit }: { bridge: Bridge; store: SharedState; submit: Submit }) {
  const { state } = store
  const catalogueLoad = createClusterLoad(store)

  const repository = reactive({
    templates: [] as JobTemplate[],
    warning: '',
    userTemplatesAvailable: false,
    userDirectory: DEFAULT_USER_DIRECTORY,
    loaded: false,
    /** The template in the detail dialog; null while it is closed. */
    detail: null as JobTemplate | null,
    /** The template awaiting the overwrite confirmation; null while none does. */
    overwrite: null as JobTemplate | null,
    editorOpen: false,
    saving: false,
    editor: emptyEditorFields(),
  })

  function forgetCatalogue(): void {
    repository.templates = []
    repository.warning = ''
    repository.userTemplatesAvailable = false
    repository.loaded = false
  }

  /**
   * Loads the catalogue afresh: with the selected cluster's user templates
   * when it is connected, else the built-in templates only.
   */
  async function loadCatalogue(): Promise<void> {
    await catalogueLoad.run<CatalogueReply>(
      async (clusterId) => {
        try {
          return { catalog: await bridge.call('ListAvailableJobTemplates', state.connected ? clusterId : '') }
        } catch (error) {
          return { error }
        }
      },
      (reply) => {
        if ('error' in reply) {
          forgetCatalogue()
          store.showError(reply.error)
          return
        }
        const { catalog } = reply
        repository.templates = Array.isArray(catalog.templates) ? catalog.templates : []
        repository.warning = catalog.warning ?? ''
        repository.userTemplatesAvailable = catalog.userTemplatesAvailable
        repository.userDirectory = catalog.userDirectory || DEFAULT_USER_DIRECTORY
        repository.loaded = true
      },
    )
  }

  function openDetail(template: JobTemplate): void {
    repository.detail = template
  }

  function closeDetail(): void {
    repository.detail = null
  }

  /** A link in a template's usage notes: the system browser opens it, not the page. */
  function openNotesLink(url: string): void {
    bridge.openURL(url)
  }

  /** Fills the form's environment and command from the template and shows the submission page. */
  async function applyTemplate(template: JobTemplate): Promise<void> {
    submit.submit.form.environment = template.environment
    submit.submit.form.command = template.command
    repository.detail = null
    repository.overwrite = null
    const switching = store.switchPage('submit')
    store.showSuccess(`已应用作业模板“${template.name}”，请检查参数后再提交`)
    await switching
  }

  /** "使用此模板": asks first when the form's own environment or command would be replaced. */
  async function useTemplate(template: JobTemplate): Promise<void> {
    if (!template.valid) {
      store.showError(`模板“${template.name}”不可用：${template.error ?? ''}`)
      return
    }
    if (overwritesForm(template, submit.submit.form)) {
      repository.overwrite = template
      return
    }
    await applyTemplate(template)
  }

  async function confirmOverwrite(): Promise<void> {
    if (repository.overwrite) await applyTemplate(repository.overwrite)
  }

  function dismissOverwrite(): void {
    repository.overwrite = null
  }

  function openEditor(): void {
    if (!state.connected) {
      store.showError('请先选择并连接集群，再新建用户模板')
      return
    }
    repository.editor = emptyEditorFields()
    repository.editorOpen = true
  }

  function closeEditor(): void {
    if (!repository.saving) repository.editorOpen = false
  }

  /** Saves the dialog's template on the selected cluster, then reloads the catalogue. */
  async function saveTemplate(): Promise<void> {
    if (repository.saving) return
    const fields = repository.editor
    if (!state.connected) {
      store.showError('当前集群连接已断开，请重新连接后再保存')
      return
    }
    if (!fields.name.trim()) {
      store.showError('请输入模板名称')
      return
    }
    if (!fields.command.trim()) {
      store.showError('请输入运行命令')
      return
    }
    repository.saving = true
    let created: JobTemplate
    try {
      created = await bridge.call('CreateUserJobTemplate', {
        clusterId: state.selectedClusterId,
        ...fields,
        tags: splitTemplateTags(fields.tags),
      })
    } catch (err) {
      store.showError(err)
      return
    } finally {
      repository.saving = false
    }
    repository.editorOpen = false
    const reloading = loadCatalogue()
    store.showSuccess(`用户模板“${created.name}”已保存到 ${repository.userDirectory}`)
    await reloading
  }

  // User templates belong to their cluster; built-in ones come back with the next load.
  store.onClusterChange(() => {
    catalogueLoad.discard()
    forgetCatalogue()
    repository.detail = null
    repository.overwrite = null
  })

  return {
    repository,
    catalogueLoading: () => catalogueLoad.loading,
    loadCatalogue,
    openDetail,
    closeDetail,
    openNotesLink,
    useTemplate,
    confirmOverwrite,
    dismissOverwrite,
    openEditor,
    closeEditor,
    saveTemplate,
  }
}

export type Repository = ReturnType<typeof createRepository>
