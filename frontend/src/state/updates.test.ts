import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { UpdateCheckResult, UpdateProgress, UpdateState } from '../bridge/records'
import { fakeBridge, pending, settle, type FakeBridge } from '../testing/fakeBridge'
import { createSharedState, type SharedState } from './sharedState'
import {
  createUpdates,
  mainButton,
  progressShareText,
  readSkippedVersionCode,
  SKIPPED_UPDATE_KEY,
  type Updates,
  type UpdateStorage,
} from './updates'

function release(extra: Partial<UpdateCheckResult> = {}): UpdateCheckResult {
  return {
    checkedAt: '2026-01-05T10:00:00+08:00',
    currentVersion: '0.9.4',
    currentVersionCode: 904,
    available: true,
    forced: false,
    version: '0.9.5',
    versionCode: 905,
    releaseTime: '2026-01-05T10:00:00+08:00',
    releaseNotes: '修复',
    silentDownload: false,
    platform: 'linux-x64',
    packageUrl: 'https://updates.example/p.zip',
    packageSize: 2048,
    sha256: 'ab'.repeat(32),
    signatureVerified: true,
    downloaded: false,
    ...extra,
  }
}

function progress(status: UpdateProgress['status'], extra: Partial<UpdateProgress> = {}): UpdateProgress {
  return { version: '0.9.5', transferred: 0, total: 0, percent: 0, bytesPerSec: 0, status, message: status, ...extra }
}

function memoryStorage(initial: Record<string, string> = {}): UpdateStorage & { items: Map<string, string> } {
  const items = new Map(Object.entries(initial))
  return { items, getItem: (key) => items.get(key) ?? null, setItem: (key, value) => void items.set(key, value) }
}

let backend: FakeBridge
let store: SharedState
let storage: ReturnType<typeof memoryStorage>
let updates: Updates

function start(stored: Record<string, string> = {}): void {
  storage = memoryStorage(stored)
  store = createSharedState()
  updates = createUpdates({ bridge: backend.bridge, store, storage })
}

beforeEach(() => {
  backend = fakeBridge({
    StartUpdateDownload: () => null,
    CancelUpdateDownload: () => null,
    InstallDownloadedUpdate: () => null,
  })
  start()
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('the skipped version', () => {
  it.each<[string, string | undefined, number]>([
    ['absent', undefined, 0],
    ['empty', '', 0],
    ['a code', '905', 905],
    ['a code with blanks', ' 905\n', 905],
    ['not a whole number', '905abc', 0],
    ['negative', '-905', 0],
  ])('reads %s', (_name, stored, code) => {
    expect(readSkippedVersionCode(memoryStorage(stored === undefined ? {} : { [SKIPPED_UPDATE_KEY]: stored }))).toBe(
      code,
    )
  })

  it('reads 0 from storage that cannot be read', () => {
    expect(
      readSkippedVersionCode({
        getItem: () => {
          throw new Error('denied')
        },
        setItem: () => {},
      }),
    ).toBe(0)
  })
})

describe('presenting a check', () => {
  it.each<[string, Partial<UpdateCheckResult>, 'silent' | 'manual', boolean, boolean]>([
    // name, result, check, dialog shown, download started
    ['a skipped optional version stays hidden from the silent check', {}, 'silent', false, false],
    ['the manual check offers a skipped version again', {}, 'manual', true, false],
    ['a forced version ignores the skip and downloads at once', { forced: true }, 'silent', true, true],
    ['a silent download starts with the dialog', { versionCode: 906, silentDownload: true }, 'silent', true, true],
    [
      'a package already in the cache is not fetched again',
      { versionCode: 906, forced: true, downloaded: true },
      'silent',
      true,
      false,
    ],
    ['no newer version shows nothing', { available: false, versionCode: 0 }, 'silent', false, false],
  ])('%s', async (_name, extra, check, shown, downloads) => {
    start({ [SKIPPED_UPDATE_KEY]: '905' })
    vi.useFakeTimers()
    backend.answers.CheckForUpdates = () => release(extra)
    await (check === 'silent' ? updates.silentCheck() : updates.manualCheck())
    expect(updates.update.result !== null).toBe(shown)
    expect(backend.callsOf('StartUpdateDownload').length).toBe(downloads ? 1 : 0)
  })

  it('a cached package shows as ready and its progress of another version is forgotten', async () => {
    updates.handleProgress(progress('cancelled', { version: '0.9.3', message: '更新下载已取消' }))
    backend.answers.CheckForUpdates = () => release({ downloaded: true })
    await updates.manualCheck()
    expect(updates.update.progress).toEqual({
      version: '0.9.5',
      transferred: 2048,
      total: 2048,
      percent: 100,
      bytesPerSec: 0,
      status: 'ready',
      message: '更新包已下载并通过校验',
    })
    expect(mainButton(updates.update.progress, false).label).toBe('安装并重启')
  })

  it('an "update:available" event honours the skip', async () => {
    start({ [SKIPPED_UPDATE_KEY]: '905' })
    updates.handleAvailable(release())
    await settle()
    expect(updates.update.result).toBeNull()
    updates.handleAvailable(release({ version: '0.9.6', versionCode: 906 }))
    await settle()
    expect(updates.update.result?.versionCode).toBe(906)
  })

  it('a download that cannot start puts its message into the dialog', async () => {
    backend.answers.StartUpdateDownload = () => {
      throw new Error('当前没有可下载的更新')
    }
    updates.handleAvailable(release({ silentDownload: true }))
    await settle()
    expect(updates.update.error).toBe('当前没有可下载的更新')
  })
})

describe('the checks', () => {
  it('the manual check reports the latest version or its failure, and runs one at a time', async () => {
    const answer = pending<UpdateCheckResult>()
    backend.answers.CheckForUpdates = () => answer.promise
    const first = updates.manualCheck()
    await updates.manualCheck()
    expect(updates.update.checking).toBe(true)
    expect(backend.callsOf('CheckForUpdates').length).toBe(1)
    answer.resolve(release({ available: false }))
    await first
    expect(updates.update.checking).toBe(false)
    expect(store.state.successNotice).toBe('当前已是最新版本 0.9.4')

    backend.answers.CheckForUpdates = () => {
      throw new Error('更新服务器返回 HTTP 503')
    }
    await updates.manualCheck()
    expect(store.state.errorNotice).toBe('检查更新失败：更新服务器返回 HTTP 503')
    expect(updates.update.checking).toBe(false)
  })

  it('the silent check only warns on the console', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    backend.answers.CheckForUpdates = () => {
      throw new Error('更新地址无效: 空地址')
    }
    await updates.silentCheck()
    expect(warn).toHaveBeenCalledWith('更新检查暂不可用', expect.any(Error))
    expect([store.state.errorNotice, store.state.successNotice]).toEqual(['', ''])
  })
})

describe('how the build is updated', () => {
  const noHost: UpdateState = { service: 'none', serviceMessage: '此版本未配置更新服务', installFailure: '' }
  const byApt: UpdateState = {
    service: 'packageManager',
    serviceMessage: '此版本由系统软件包管理器更新（apt）',
    installFailure: '',
  }

  it.each<[string, UpdateState]>([
    ['without an update host', noHost],
    ['updated by the package manager', byApt],
  ])('a build %s never checks, and its manual check says so as information', async (_name, state) => {
    const read = pending<UpdateState>()
    backend.answers.GetUpdateState = () => read.promise
    backend.answers.CheckForUpdates = () => release()
    const starting = updates.checkAtStart()
    // A click before the back end has told waits for it.
    const clicked = updates.manualCheck()
    read.resolve(state)
    await Promise.all([starting, clicked])
    await updates.manualCheck()
    expect(backend.callsOf('CheckForUpdates')).toEqual([])
    expect(store.state.successNotice).toBe(state.serviceMessage)
    expect(store.state.errorNotice).toBe('')
    expect(updates.update.checking).toBe(false)
  })

  it('a build that updates itself checks at start, and an update that did not take is told', async () => {
    backend.answers.GetUpdateState = () => ({
      service: 'self',
      serviceMessage: '',
      installFailure: '上次更新未能完成：新版本无法启动，已恢复原来的版本',
    })
    backend.answers.CheckForUpdates = () => release({ versionCode: 906 })
    await updates.checkAtStart()
    expect(backend.callsOf('CheckForUpdates').length).toBe(1)
    expect(updates.update.result?.versionCode).toBe(906)
    expect(store.state.errorNotice).toBe('上次更新未能完成：新版本无法启动，已恢复原来的版本')
  })

  it('an update that did not take is told on the page the start settles on', async () => {
    backend.answers.GetUpdateState = () => ({
      service: 'none',
      serviceMessage: '此版本未配置更新服务',
      installFailure: '上次更新未能完成：新版本无法启动，已恢复原来的版本',
    })
    const firstPage = pending<void>()
    await updates.checkAtStart(firstPage.promise)
    // Without profiles the start goes on to the cluster settings.
    await store.switchPage('clusters')
    firstPage.resolve()
    await settle()
    expect(store.state.page).toBe('clusters')
    expect(store.state.errorNotice).toBe('上次更新未能完成：新版本无法启动，已恢复原来的版本')
  })
})

describe('a forced update installs by itself', () => {
  it('800 ms after its package is ready', async () => {
    vi.useFakeTimers()
    updates.handleAvailable(release({ forced: true }))
    await vi.advanceTimersByTimeAsync(5000)
    expect(backend.callsOf('InstallDownloadedUpdate')).toEqual([])
    updates.handleProgress(progress('ready', { percent: 100 }))
    expect(updates.update.result?.downloaded).toBe(true)
    await vi.advanceTimersByTimeAsync(799)
    expect(backend.callsOf('InstallDownloadedUpdate')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(backend.callsOf('InstallDownloadedUpdate')).toEqual([[]])
    expect(mainButton(updates.update.progress, updates.update.installing)).toEqual({
      label: '正在启动更新…',
      disabled: true,
      action: 'install',
    })
  })

  it('800 ms after the dialog opens when the package is already there, and only once', async () => {
    vi.useFakeTimers()
    updates.handleAvailable(release({ forced: true, downloaded: true }))
    await vi.advanceTimersByTimeAsync(799)
    expect(backend.callsOf('InstallDownloadedUpdate')).toEqual([])
    updates.handleProgress(progress('ready'))
    await vi.advanceTimersByTimeAsync(2000)
    expect(backend.callsOf('InstallDownloadedUpdate')).toEqual([[]])
  })

  it('cannot be dismissed', async () => {
    updates.handleAvailable(release({ forced: true }))
    await settle()
    await updates.remindLater()
    await updates.skipVersion()
    expect(updates.update.result).not.toBeNull()
    expect(storage.items.has(SKIPPED_UPDATE_KEY)).toBe(false)
  })
})

describe('closing an optional update', () => {
  it('"稍后提醒" during a download waits for the cancel; the late "cancelled" event only replaces the progress', async () => {
    const cancelled = pending<null>()
    backend.answers.CancelUpdateDownload = () => cancelled.promise
    updates.handleAvailable(release())
    await settle()
    await updates.runMainAction()
    updates.handleProgress(progress('downloading', { transferred: 512, total: 2048, percent: 25 }))
    const closing = updates.remindLater()
    await settle()
    expect(updates.update.result).not.toBeNull()
    cancelled.resolve(null)
    await closing
    expect([updates.update.result, updates.update.progress, updates.update.error]).toEqual([null, null, ''])

    updates.handleProgress(progress('cancelled', { message: '更新下载已取消' }))
    expect(updates.update.result).toBeNull()
    backend.answers.CheckForUpdates = () => release()
    await updates.manualCheck()
    expect(updates.update.progress?.message).toBe('更新下载已取消')
    expect(progressShareText(updates.update.progress!)).toBe('0.0%')
    expect(mainButton(updates.update.progress, false).label).toBe('立即更新')
  })

  it('"忽略此版本" stores the version code and closes without cancelling anything that is not running', async () => {
    updates.handleAvailable(release({ versionCode: 907 }))
    await settle()
    await updates.skipVersion()
    expect(storage.items.get(SKIPPED_UPDATE_KEY)).toBe('907')
    expect(updates.update.result).toBeNull()
    expect(backend.callsOf('CancelUpdateDownload')).toEqual([])
  })
})

describe('progress and installation', () => {
  it('a failed download shows its message and offers to download again', async () => {
    updates.handleAvailable(release())
    await settle()
    updates.handleProgress(progress('failed', { message: '安装包 SHA256 校验失败，文件可能损坏或被篡改' }))
    expect(updates.update.error).toBe('安装包 SHA256 校验失败，文件可能损坏或被篡改')
    expect(mainButton(updates.update.progress, false)).toEqual({
      label: '重新下载',
      disabled: false,
      action: 'download',
    })
    await updates.runMainAction()
    expect(updates.update.error).toBe('')
    expect(backend.callsOf('StartUpdateDownload').length).toBe(1)
  })

  it('a failed installation keeps the dialog with the message and enables the button again', async () => {
    const answer = pending<null>()
    backend.answers.InstallDownloadedUpdate = () => answer.promise
    updates.handleAvailable(release({ downloaded: true }))
    await settle()
    const installing = updates.runMainAction()
    await updates.runMainAction()
    expect(backend.callsOf('InstallDownloadedUpdate').length).toBe(1)
    answer.reject(new Error('当前程序目录不可写，请以有权限的用户运行，或手动安装更新'))
    await installing
    expect(updates.update.result).not.toBeNull()
    expect(updates.update.error).toBe('当前程序目录不可写，请以有权限的用户运行，或手动安装更新')
    expect(mainButton(updates.update.progress, updates.update.installing)).toEqual({
      label: '安装并重启',
      disabled: false,
      action: 'install',
    })
  })

  it.each<[UpdateProgress, string]>([
    [progress('downloading', { percent: 42.25 }), '42.3%'],
    [progress('downloading', { percent: 130 }), '100.0%'],
    [progress('downloading', { percent: -3 }), '0.0%'],
    [progress('ready', { percent: 0 }), '100%'],
  ])('shows %o as %s', (shown, text) => {
    expect(progressShareText(shown)).toBe(text)
  })
})
