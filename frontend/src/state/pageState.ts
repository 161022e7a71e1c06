// The whole state of the page, made in one piece over a bridge: the frame
// provides it to every component, and each test makes a fresh one.
import { inject, type InjectionKey } from 'vue'
import type { Bridge } from '../bridge/bridge'
import { createAccountingRecords } from './accounting'
import { createAuthPrompt } from './authPrompt'
import { createClusterList } from './clusters'
import { createClusterSettings } from './clusterSettings'
import { createConnection } from './connection'
import { createDashboard } from './dashboard'
import { createEvents } from './events'
import { createFiles } from './files'
import { createHelp } from './help'
import { createJobNotifications } from './jobNotifications'
import { createJobs } from './jobs'
import { createMoveEntry } from './moveEntry'
import { createReconnect } from './reconnect'
import { createRepository } from './repository'
import { createSharedState } from './sharedState'
import { createSSHConfigImport } from './sshConfigImport'
import { createSubmit } from './submit'
import { createTerminal } from './terminal'
import { createTextEditor } from './textEditor'
import { createTransfers } from './transfers'
import { createTransferConflicts } from './transferConflicts'
import { createUpdates } from './updates'
import { createWorkDirPicker } from './workDirPicker'

export function createPageState(bridge: Bridge) {
  const store = createSharedState()
  const settings = createClusterSettings(store)
  const clusterList = createClusterList({ bridge, store, settings })
  const terminal = createTerminal({ bridge, store })
  const connection = createConnection({ bridge, store, settings, clusterList, terminal })
  const sshImport = createSSHConfigImport({ bridge, settings })
  const reconnect = createReconnect({ store, connection })
  const authPrompt = createAuthPrompt({ bridge, store, connection, onCancel: reconnect.stopTrying })
  const jobs = createJobs({ bridge, store })
  const records = createAccountingRecords({ bridge, store })
  const submit = createSubmit({ bridge, store, jobs })
  const picker = createWorkDirPicker({ bridge, store, submit })
  const repository = createRepository({ bridge, store, submit })
  const dashboard = createDashboard({ bridge, store, submit })
  const transfers = createTransfers({ bridge, store })
  const transferConflicts = createTransferConflicts({ bridge, store })
  const files = createFiles({ bridge, store, transfers })
  const moveEntry = createMoveEntry({ bridge, store, files, transfers })
  const textEditor = createTextEditor({ bridge, store, files })
  const updates = createUpdates({ bridge, store })
  const events = createEvents(bridge)
  const help = createHelp({ bridge, store })
  const jobNotifications = createJobNotifications({ bridge, store })

  store.registerPageLoader('dashboard', { load: dashboard.loadDashboard, loading: dashboard.loading })
  store.registerPageLoader('jobs', { load: () => jobs.loadJobs(), loading: jobs.listLoading })
  store.registerPageLoader('accounting', { load: records.loadRecords, loading: records.loading })
  store.registerPageLoader('submit', {
    load: async () => {
      await Promise.all([submit.loadPartitions(), submit.loadDefaultWorkDirectory()])
    },
  })
  store.registerPageLoader('shell', { load: terminal.openTerminal })
  store.registerPageLoader('repository', { load: repository.loadCatalogue, loading: repository.catalogueLoading })
  store.registerPageLoader('files', { load: files.loadShownDirectory, loading: files.listLoading })
  store.registerPageOpener('clusters', settings.openClusterList)
  events.onBackendEvent('shell:data', terminal.handleShellEvent)
  events.onBackendEvent('transfer:progress', transfers.handleTransferEvent)
  events.onBackendEvent('transfer:progress', transferConflicts.handleTransferEvent)
  events.onBackendEvent('transfer:conflict', transferConflicts.handleConflict)
  events.onBackendEvent('update:available', updates.handleAvailable)
  events.onBackendEvent('update:progress', updates.handleProgress)
  events.onBackendEvent('auth:prompt', authPrompt.handlePrompt)
  events.onBackendEvent('connection:lost', reconnect.handleLost)
  // A clicked job-end notification opens that job's record on its cluster.
  events.onBackendEvent('notification:activated', async (payload) => {
    const { clusterId, jobId } = (payload ?? {}) as { clusterId?: unknown; jobId?: unknown }
    if (typeof clusterId !== 'string' || typeof jobId !== 'string') return
    if (clusterId !== store.state.selectedClusterId) await connection.selectCluster(clusterId)
    if (store.state.selectedClusterId === clusterId) await records.showJobRecord(jobId)
  })

  return {
    store,
    settings,
    clusterList,
    connection,
    sshImport,
    reconnect,
    authPrompt,
    terminal,
    jobs,
    records,
    submit,
    picker,
    repository,
    dashboard,
    transfers,
    transferConflicts,
    files,
    moveEntry,
    textEditor,
    updates,
    events,
    help,
    jobNotifications,
  }
}

export type PageState = ReturnType<typeof createPageState>

export const PAGE_STATE: InjectionKey<PageState> = Symbol('page state')

/** The page state the frame provides. */
export function usePageState(): PageState {
  const pageState = inject(PAGE_STATE)
  if (!pageState) throw new Error('页面状态未提供')
  return pageState
}
