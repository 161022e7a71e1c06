// The whole state of the page, made in one piece over a bridge: the frame
// provides it to every component, and each test makes a fresh one.
import { inject, type InjectionKey } from 'vue'
import type { Bridge } from '../bridge/bridge'
import { createRecords } from './accounting'
import { createClusterList } from './clusters'
import { createClusterSettings } from './clusterSettings'
import { createConnection } from './connection'
import { createEvents } from './events'
import { createFiles } from './files'
import { createJobs } from './jobs'
import { createMoveEntry } from './moveEntry'
import { createStore } from './store'
import { createSubmit } from './submit'
import { createTerminal } from './terminal'
import { createTransfers } from './transfers'
import { createWorkDirPicker } from './workDirPicker'

export function createPageState(bridge: Bridge) {
  const store = createStore()
  const settings = createClusterSettings(store)
  const clusterList = createClusterList({ bridge, store, settings })
  const terminal = createTerminal({ bridge, store })
  const connection = createConnection({ bridge, store, settings, clusterList, terminal })
  const jobs = createJobs({ bridge, store })
  const records = createRecords({ bridge, store })
  const submit = createSubmit({ bridge, store, jobs })
  const picker = createWorkDirPicker({ bridge, store, submit })
  const transfers = createTransfers({ bridge, store })
  const files = createFiles({ bridge, store, transfers })
  const moveEntry = createMoveEntry({ bridge, store, files, transfers })
  const events = createEvents(bridge)

  store.registerPageLoader('jobs', { load: () => jobs.loadJobs(), loading: jobs.listLoading })
  store.registerPageLoader('accounting', { load: records.loadRecords, loading: records.loading })
  store.registerPageLoader('submit', {
    load: async () => {
      await Promise.all([submit.loadPartitions(), submit.loadDefaultWorkDirectory()])
    },
  })
  store.registerPageLoader('shell', { load: terminal.openTerminal })
  store.registerPageLoader('files', { load: files.loadShownDirectory, loading: files.listLoading })
  store.registerPageOpener('clusters', settings.openClusterList)
  events.onBackendEvent('shell:data', terminal.handleShellEvent)
  events.onBackendEvent('transfer:progress', transfers.handleTransferEvent)
  // A clicked job-end notification opens that job's record on its cluster.
  events.onBackendEvent('notification:activated', async (payload) => {
    const { clusterId, jobId } = (payload ?? {}) as { clusterId?: unknown; jobId?: unknown }
    if (typeof clusterId !== 'string' || typeof jobId !== 'string') return
    if (clusterId !== store.state.selectedClusterId) await connection.selectCluster(clusterId)
    if (store.state.selectedClusterId === clusterId) await records.showJobRecord(jobId)
  })

  return {
    bridge,
    store,
    settings,
    clusterList,
    connection,
    terminal,
    jobs,
    records,
    submit,
    picker,
    transfers,
    files,
    moveEntry,
    events,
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
