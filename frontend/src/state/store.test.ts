import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { loadClusters } from './clusters'
import type { PageKey } from './pages'
import {
  loadCurrentPage,
  openPage,
  registerPageLoader,
  registerPageOpener,
  setRange,
  showError,
  showSuccess,
  state,
  switchPage,
} from './store'

const initial = { ...state }
afterEach(() => {
  Object.assign(state, initial)
  vi.unstubAllGlobals()
})

describe('notices', () => {
  it('success and error replace each other', () => {
    showError(new Error('连接失败'))
    expect([state.successNotice, state.errorNotice]).toEqual(['', '连接失败'])
    showSuccess('已断开连接')
    expect([state.successNotice, state.errorNotice]).toEqual(['已断开连接', ''])
    showError('请先添加集群')
    expect([state.successNotice, state.errorNotice]).toEqual(['', '请先添加集群'])
  })
})

describe('switching and loading pages', () => {
  const loaded: PageKey[] = []
  beforeEach(() => {
    loaded.length = 0
    for (const key of ['dashboard', 'jobs', 'repository'] as const) registerPageLoader(key, async () => void loaded.push(key))
  })

  it.each<[string, PageKey, boolean, PageKey[]]>([
    ['a connected switch loads the page', 'jobs', true, ['jobs']],
    ['without a connection nothing loads', 'jobs', false, []],
    ['the repository loads its catalogue even without a connection', 'repository', false, ['repository']],
    ['the repository loads once when connected', 'repository', true, ['repository']],
    ['a page without a loader loads nothing', 'display', true, []],
  ])('%s', async (_name, key, connected, expected) => {
    state.connected = connected
    state.connectionPopupOpen = true
    await switchPage(key)
    expect(state.page).toBe(key)
    expect(state.connectionPopupOpen).toBe(false)
    expect(loaded).toEqual(expected)
  })

  it('loading the current page leaves the repository alone', async () => {
    state.page = 'repository'
    await loadCurrentPage()
    expect(loaded).toEqual([])
  })

  it('a range change reloads the shown statistics page when connected', async () => {
    state.page = 'dashboard'
    await setRange('30d')
    expect([state.range, loaded]).toEqual(['30d', []])
    state.connected = true
    await setRange('today')
    expect([state.range, loaded]).toEqual(['today', ['dashboard']])
  })

  it('a navigation button uses the page opener when there is one', async () => {
    const opener = vi.fn()
    registerPageOpener('clusters', opener)
    await openPage('clusters')
    expect(opener).toHaveBeenCalledOnce()
    expect(state.page).toBe('dashboard')
    await openPage('jobs')
    expect(state.page).toBe('jobs')
  })
})

describe('loadClusters', () => {
  const a = { id: 'a', name: 'A', authType: 'free' }
  const b = { id: 'b', name: 'B', authType: 'free' }

  function stubShell(clusters: unknown, connected: unknown = true) {
    const call = vi.fn(async (name: string) => {
      if (name === 'ListClusters') {
        if (clusters instanceof Error) throw clusters
        return clusters
      }
      if (name === 'IsConnected') return connected
      throw new Error(`unexpected ${name}`)
    })
    vi.stubGlobal('window', { shell: { call, on: () => () => {}, openURL() {}, quit() {} } })
    return call
  }

  it.each<[string, unknown, string, string, PageKey, boolean]>([
    ['keeps a selection that is still listed', [a, b], 'b', 'b', 'dashboard', true],
    ['selects the first profile when none is selected', [a, b], '', 'a', 'dashboard', true],
    ['replaces a selection that is gone', [a], 'gone', 'a', 'dashboard', true],
    ['opens the cluster settings without profiles', [], 'gone', '', 'clusters', false],
    ['treats a result that is not a list as empty', null, '', '', 'clusters', false],
  ])('%s', async (_name, clusters, selected, expectedId, expectedPage, expectedConnected) => {
    state.selectedClusterId = selected
    const call = stubShell(clusters)
    await loadClusters()
    expect(state.selectedClusterId).toBe(expectedId)
    expect(state.page).toBe(expectedPage)
    expect(state.connected).toBe(expectedConnected)
    if (expectedId) expect(call).toHaveBeenCalledWith('IsConnected', expectedId)
    else expect(call).not.toHaveBeenCalledWith('IsConnected', expect.anything())
  })

  it('shows a failure in the error notice and keeps the list', async () => {
    state.clusters = [a]
    state.selectedClusterId = 'a'
    stubShell(new Error('读取本地配置失败: bad'))
    await loadClusters()
    expect(state.errorNotice).toBe('读取本地配置失败: bad')
    expect(state.clusters).toEqual([a])
    expect(state.selectedClusterId).toBe('a')
  })
})
