// Self-update as the user meets it: how this build is updated and the news of
// an update that did not take, the silent check after start, the manual
// check, the update dialog with its download progress, the automatic download
// of forced and silent updates, the automatic installation of forced ones, and
// the version the user chose to skip. A build without an update host, or one
// that the system's package manager updates, makes no checks and says so.
import { reactive } from 'vue'
import { errorText, type Bridge } from '../bridge/bridge'
import type { UpdateCheckResult, UpdateProgress, UpdateState } from '../bridge/records'
import type { SharedState } from './sharedState'

export const SKIPPED_UPDATE_KEY = 'veltra-skipped-update'

/** How long a forced update waits, once its package is ready, before it installs. */
export const FORCED_INSTALL_DELAY_MS = 800

const READY_MESSAGE = '更新包已下载并通过校验'

/** The part of the Web Storage interface the skipped version needs. */
export type UpdateStorage = Pick<Storage, 'getItem' | 'setItem'>

/** The page's local storage, looked up on each use so that a missing one only fails that use. */
export const pageStorage: UpdateStorage = {
  getItem: (key) => window.localStorage.getItem(key),
  setItem: (key, value) => window.localStorage.setItem(key, value),
}

/** The version code the user chose to skip; 0 when none is stored or it cannot be read. */
export function readSkippedVersionCode(storage: UpdateStorage): number {
  try {
    const text = storage.getItem(SKIPPED_UPDATE_KEY)?.trim() ?? ''
    return /^\d+$/.test(text) ? Number(text) : 0
  } catch {
    return 0
  }
}

function readyProgress(result: UpdateCheckResult): UpdateProgress {
  return {
    version: result.version,
    transferred: result.packageSize,
    total: result.packageSize,
    percent: 100,
    bytesPerSec: 0,
    status: 'ready',
    message: READY_MESSAGE,
  }
}

/** The share done as the dialog shows it: 100 once ready, else the percentage kept within 0 … 100. */
export function progressShare(progress: UpdateProgress): number {
  if (progress.status === 'ready') return 100
  return Math.min(100, Math.max(0, Number.isFinite(progress.percent) ? progress.percent : 0))
}

/** "100%" once ready, else the share with one decimal. */
export function progressShareText(progress: UpdateProgress): string {
  return progress.status === 'ready' ? '100%' : `${progressShare(progress).toFixed(1)}%`
}

export type MainAction = 'install' | 'none' | 'download'

/** The dialog's main button for the progress so far. */
export function mainButton(
  progress: UpdateProgress | null,
  installing: boolean,
): { label: string; disabled: boolean; action: MainAction } {
  switch (progress?.status) {
    case 'ready':
      return { label: installing ? '正在启动更新…' : '安装并重启', disabled: installing, action: 'install' }
    case 'downloading':
      return { label: '正在下载…', disabled: true, action: 'none' }
    case 'failed':
      return { label: '重新下载', disabled: false, action: 'download' }
    default:
      return { label: '立即更新', disabled: false, action: 'download' }
  }
}

export function createUpdates({
  bridge,
  store,
  storage = pageStorage,
}: {
  bridge: Bridge
  store: SharedState
  storage?: UpdateStorage
}) {
  const update = reactive({
    /** The update shown in the dialog; the dialog is open exactly while there is one. */
    result: null as UpdateCheckResult | null,
    progress: null as UpdateProgress | null,
    error: '',
    checking: false,
    installing: false,
    /** How this build is updated; until the back end has told, as if it updated itself. */
    service: 'self' as UpdateState['service'],
    /** What the update item says when the build does not update itself. */
    serviceMessage: '',
  })
  let stateRead: Promise<unknown> = Promise.resolve()

  async function startDownload(): Promise<void> {
    update.error = ''
    try {
      await bridge.call('StartUpdateDownload')
    } catch (err) {
      update.error = errorText(err)
    }
  }

  async function cancelDownload(): Promise<void> {
    try {
      await bridge.call('CancelUpdateDownload')
    } catch (err) {
      store.showError(err)
    }
  }

  async function install(): Promise<void> {
    if (!update.result || update.progress?.status !== 'ready' || update.installing) return
    update.installing = true
    update.error = ''
    try {
      // On success the back end quits the application.
      await bridge.call('InstallDownloadedUpdate')
    } catch (err) {
      update.installing = false
      update.error = errorText(err)
    }
  }

  function installForcedLater(): void {
    setTimeout(() => void install(), FORCED_INSTALL_DELAY_MS)
  }

  /** Shows a check's result; `honourSkip` false offers a skipped version again. */
  async function present(result: UpdateCheckResult, honourSkip = true): Promise<void> {
    if (!result.available) return
    if (honourSkip && !result.forced && readSkippedVersionCode(storage) === result.versionCode) return
    if (update.progress && update.progress.version !== result.version) update.progress = null
    update.result = result
    update.error = ''
    if (result.downloaded) update.progress = readyProgress(result)
    if ((result.forced || result.silentDownload) && !result.downloaded) await startDownload()
    if (result.forced && result.downloaded) installForcedLater()
  }

  /** Reads how the build is updated; gives the news of an install that did not take, or "". */
  async function readState(): Promise<string> {
    try {
      const state = await bridge.call('GetUpdateState')
      update.service = state.service
      update.serviceMessage = state.serviceMessage
      return state.installFailure
    } catch (err) {
      console.warn('更新检查暂不可用', err)
      return ''
    }
  }

  /**
   * At start: how the build is updated, then the silent check in a build that
   * updates itself. An install that did not take is told on the page shown
   * once `firstPage` has settled (the start may still switch pages, and a
   * notice stays with the page it was raised on).
   */
  async function checkAtStart(firstPage: Promise<unknown> = Promise.resolve()): Promise<void> {
    const read = readState()
    stateRead = read
    const failure = await read
    if (failure) void firstPage.finally(() => store.showError(failure))
    if (update.service === 'self') await silentCheck()
  }

  /** The check after start: a failure only reaches the developer console. */
  async function silentCheck(): Promise<void> {
    try {
      await present(await bridge.call('CheckForUpdates'))
    } catch (err) {
      console.warn('更新检查暂不可用', err)
    }
  }

  /** The sidebar's check; ignored while a check runs. */
  async function manualCheck(): Promise<void> {
    if (update.checking) return
    update.checking = true
    try {
      await stateRead
      if (update.service !== 'self') {
        store.showSuccess(update.serviceMessage)
        return
      }
      const result = await bridge.call('CheckForUpdates')
      if (!result.available) {
        store.showSuccess(`当前已是最新版本 ${result.currentVersion}`)
        return
      }
      await present(result, false)
    } catch (err) {
      store.showError(`检查更新失败：${errorText(err)}`)
    } finally {
      update.checking = false
    }
  }

  /** Closes an optional update's dialog until the next check, cancelling its download. */
  async function remindLater(): Promise<void> {
    if (!update.result || update.result.forced) return
    if (update.progress?.status === 'downloading') await cancelDownload()
    update.result = null
    update.progress = null
    update.error = ''
  }

  /** Remembers the shown version as skipped, then closes the dialog. */
  async function skipVersion(): Promise<void> {
    if (!update.result || update.result.forced) return
    try {
      storage.setItem(SKIPPED_UPDATE_KEY, String(update.result.versionCode))
    } catch {
      // Without storage the version is offered again at the next check.
    }
    await remindLater()
  }

  /** What the main button does. */
  async function runMainAction(): Promise<void> {
    const { action, disabled } = mainButton(update.progress, update.installing)
    if (disabled) return
    if (action === 'install') await install()
    else if (action === 'download') await startDownload()
  }

  function downloadManually(): void {
    if (!update.result) return
    try {
      bridge.openURL(update.result.packageUrl)
    } catch (err) {
      update.error = errorText(err)
    }
  }

  function quit(): void {
    bridge.quit()
  }

  function handleAvailable(payload: unknown): void {
    void present(payload as UpdateCheckResult)
  }

  function handleProgress(payload: unknown): void {
    const progress = payload as UpdateProgress
    update.progress = progress
    if (progress.status === 'ready' && update.result) {
      update.result.downloaded = true
      if (update.result.forced) installForcedLater()
    }
    if (progress.status === 'failed') update.error = progress.message
  }

  return {
    update,
    checkAtStart,
    silentCheck,
    manualCheck,
    cancelDownload,
    remindLater,
    skipVersion,
    runMainAction,
    downloadManually,
    quit,
    handleAvailable,
    handleProgress,
  }
}

export type Updates = ReturnType<typeof createUpdates>
