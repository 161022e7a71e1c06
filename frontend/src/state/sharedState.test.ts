import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { ClusterSummary } from '../bridge/records'
import { fakeBridge, pending } from '../testing/fakeBridge'
import { createClusterList } from './clusters'
import { createClusterLoad } from './clusterLoad'
import { createClusterSettings } from './clusterSettings'
import type { PageKey } from './pages'
import { createSharedState } from './sharedState'

let store: ReturnType<typeof createSharedState>
let state: ReturnType<typeof createSharedState>['state']
beforeEach(() => {
  store = createSharedState()
  state = store.state
})

describe('notices', () => {
  it('success and error replace each other', () => {
    store.showError(new Error('连接失败'))
    expect([state.successNotice, state.errorNotice]).toEqual(['', '连接失败'])
    store.showSuccess('已断开连接')
    expect([state.successNotice, state.errorNotice]).toEqual(['已断开连接', ''])
    store.showError('请先添加集群')
    expect([state.successNotice, state.errorNotice]).toEqual(['', '请先添加集群'])
  })

  describe('belong to the page that raised them', () => {
    const shown = () => [state.successNotice, state.errorNotice]

    it.each<[string, (s: typeof store) => void | Promise<void>]>([
      ['by a switch', (s) => s.switchPage('files')],
      ['by a direct change of page', (s) => void (s.state.page = 'files')],
    ])('leaving a page drops its notices, %s', async (_name, leave) => {
      state.page = 'jobs'
      store.showError('获取作业队列失败: 远端命令执行超过 45 秒，请检查集群状态')
      await leave(store)
      expect(shown()).toEqual(['', ''])
      await store.switchPage('jobs')
      expect(shown()).toEqual(['', ''])
    })

    it('a load started on one page fails there, not on the page shown when it ends', async () => {
      state.selectedClusterId = 'a'
      state.page = 'jobs'
      const answer = pending<never>()
      const load = createClusterLoad(store).run(
        () => answer.promise,
        () => {},
      )
      await store.switchPage('files')
      store.showSuccess('目录已创建')
      answer.reject(new Error('获取作业队列失败: 连接已断开'))
      await load
      expect(shown()).toEqual(['目录已创建', ''])
      state.page = 'jobs'
      expect(shown()).toEqual(['', '获取作业队列失败: 连接已断开'])
    })

    it('a notice for the page an action goes on to shows there once it is switched to', async () => {
      state.page = 'clusters'
      store.showError('密码错误')
      store.showSuccess('已连接 · slurm 23.02.6', 'dashboard')
      expect(shown()).toEqual(['', '密码错误'])
      await store.switchPage('dashboard')
      expect(shown()).toEqual(['已连接 · slurm 23.02.6', ''])
    })

    it("closing a notice clears only the current page's", () => {
      state.page = 'jobs'
      store.showSuccess('已更新，共 3 个作业')
      store.showError('密码错误', 'dashboard')
      state.successNotice = ''
      expect(shown()).toEqual(['', ''])
      state.page = 'dashboard'
      expect(shown()).toEqual(['', '密码错误'])
    })
  })
})

describe('switching and loading pages', () => {
  const loaded: PageKey[] = []
  beforeEach(() => {
    loaded.length = 0
    for (const key of ['dashboard', 'jobs', 'repository'] as const)
      store.registerPageLoader(key, { load: async () => void loaded.push(key) })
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
    await store.switchPage(key)
    expect(state.page).toBe(key)
    expect(state.connectionPopupOpen).toBe(false)
    expect(loaded).toEqual(expected)
  })

  it('loading the current page leaves the repository alone', async () => {
    state.page = 'repository'
    await store.loadCurrentPage()
    expect(loaded).toEqual([])
  })

  it('a range change reloads the shown statistics page when connected', async () => {
    state.page = 'dashboard'
    await store.setRange('30d')
    expect([state.range, loaded]).toEqual(['30d', []])
    state.connected = true
    await store.setRange('today')
    expect([state.range, loaded]).toEqual(['today', ['dashboard']])
  })

  it('a navigation button uses the page opener when there is one', async () => {
    const opener = vi.fn()
    store.registerPageOpener('clusters', opener)
    await store.openPage('clusters')
    expect(opener).toHaveBeenCalledOnce()
    expect(state.page).toBe('dashboard')
    await store.openPage('jobs')
    expect(state.page).toBe('jobs')
  })
})

describe('loadClusters', () => {
  const a = { id: 'a', name: 'A', authType: 'free', authMethod: 'password' as const }
  const b = { id: 'b', name: 'B', authType: 'free', authMethod: 'password' as const }

  // Loads the list from a back end that answers ListClusters with `clusters`
  // and GetLocalConfigError with `storeError`.
  async function loadFrom(clusters: unknown, storeError = '', settings = createClusterSettings(store)) {
    const backend = fakeBridge({
      ListClusters: () => {
        if (clusters instanceof Error) throw clusters
        return clusters as ClusterSummary[]
      },
      GetLocalConfigError: () => storeError,
      IsConnected: () => true,
    })
    await createClusterList({ bridge: backend.bridge, store, settings }).loadClusters()
    return backend
  }

  it.each<[string, unknown, string, string, PageKey, boolean]>([
    ['keeps a selection that is still listed', [a, b], 'b', 'b', 'dashboard', true],
    ['selects the first profile when none is selected', [a, b], '', 'a', 'dashboard', true],
    ['replaces a selection that is gone', [a], 'gone', 'a', 'dashboard', true],
    ['opens the cluster settings without profiles', [], 'gone', '', 'clusters', false],
    ['treats a result that is not a list as empty', null, '', '', 'clusters', false],
  ])('%s', async (_name, clusters, selected, expectedId, expectedPage, expectedConnected) => {
    state.selectedClusterId = selected
    const backend = await loadFrom(clusters)
    expect(state.selectedClusterId).toBe(expectedId)
    expect(state.page).toBe(expectedPage)
    expect(state.connected).toBe(expectedConnected)
    expect(backend.callsOf('IsConnected')).toEqual(expectedId ? [[expectedId]] : [])
  })

  it("an empty list comes with the local configuration's error, which a later list clears", async () => {
    const settings = createClusterSettings(store)
    const why = '读取本地配置失败: /home/u/.config/Brackwell/config.json: 不是有效的 JSON（第 1 行第 2 列）'
    await loadFrom([], why, settings)
    expect(settings.clusterSettings.storeError).toBe(why)
    expect(state.page).toBe('clusters')
    expect(state.errorNotice).toBe('')

    const backend = await loadFrom([a], why, settings)
    expect(settings.clusterSettings.storeError).toBe('')
    expect(backend.callsOf('GetLocalConfigError')).toEqual([])
  })

  it('shows a failure in the error notice and keeps the list', async () => {
    state.clusters = [a]
    state.selectedClusterId = 'a'
    await loadFrom(new Error('读取本地配置失败: bad'))
    expect(state.errorNotice).toBe('读取本地配置失败: bad')
    expect(state.clusters).toEqual([a])
    expect(state.selectedClusterId).toBe('a')
  })
})
