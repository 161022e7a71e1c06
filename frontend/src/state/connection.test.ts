import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { blankClusterForm, clusterSettings, openClusterForm } from './clusterSettings'
import {
  askToDelete,
  cancelTrust,
  confirmTrust,
  connectCluster,
  connection,
  deleteConfirmedCluster,
  disconnectCluster,
  makeCurrent,
  onClusterChange,
  registerSessionCloser,
  saveClusterForm,
  selectCluster,
  type ClusterChange,
} from './connection'
import { registerPageLoader, state } from './store'
import type { ClusterSummary, ConnectResult } from './types'

const FP = 'SHA256:mihL8XGMrkwyyDPzgPrmiYumBk0LGcgPsSmjkA6VRrY'
const a: ClusterSummary = { id: 'a', name: 'A', authType: 'free', host: 'login-a', port: 22, username: 'u' }
const b: ClusterSummary = { id: 'b', name: 'B', authType: 'free', host: 'login-b', port: 2222, username: 'v' }

const initialState = { ...state }
const initialConnection = { ...connection }

// An in-memory back end: the profiles, the connected ids, and every call made.
function fakeBackend(options: { connect?: (request: Record<string, unknown>) => ConnectResult } = {}) {
  const profiles = [structuredClone(a), structuredClone(b)]
  const connected = new Set<string>()
  const failures = new Map<string, Error>()
  const call = vi.fn(async (name: string, ...args: unknown[]): Promise<unknown> => {
    const failure = failures.get(name)
    if (failure) throw failure
    const [arg] = args
    switch (name) {
      case 'ListClusters':
        return structuredClone(profiles)
      case 'IsConnected':
        return connected.has(arg as string)
      case 'ConnectCluster': {
        const request = arg as Record<string, unknown>
        const result = options.connect!(request)
        if (result.success) {
          connected.add(request.clusterId as string)
          const profile = profiles.find((p) => p.id === request.clusterId)!
          profile.fingerprint ||= result.fingerprint
        }
        return result
      }
      case 'DisconnectCluster':
        connected.delete(arg as string)
        return null
      case 'SaveCluster': {
        const config = arg as ClusterSummary
        const saved = { ...config, id: config.id || 'new', authType: 'free' }
        const at = profiles.findIndex((p) => p.id === saved.id)
        if (at >= 0) profiles[at] = saved
        else profiles.push(saved)
        return saved
      }
      case 'DeleteCluster':
        profiles.splice(profiles.findIndex((p) => p.id === arg), 1)
        connected.delete(arg as string)
        return null
    }
    throw new Error(`unexpected ${name}`)
  })
  vi.stubGlobal('window', { shell: { call, on: () => () => {}, openURL() {}, quit() {} } })
  const callsOf = (name: string) => call.mock.calls.filter(([n]) => n === name).map(([, ...rest]) => rest)
  return { profiles, connected, failures, call, callsOf }
}

const trustAnswer: ConnectResult = { success: false, message: '这是首次连接，请确认主机指纹', fingerprint: FP, needsTrust: true, slurmVersion: '' }
const okAnswer: ConnectResult = { success: true, message: '连接成功', fingerprint: FP, needsTrust: false, slurmVersion: 'slurm 23.02.1' }

// The terminal page's hooks, recording what happened to its session.
const terminal: string[] = []
let closeFails = false
registerSessionCloser({
  async close() {
    terminal.push('close')
    if (closeFails) throw new Error('CloseShell failed')
  },
  forget: () => void terminal.push('forget'),
})
const changes: ClusterChange[] = []
onClusterChange((change) => changes.push(change))
const loaded: string[] = []
registerPageLoader('dashboard', async () => void loaded.push('dashboard'))
registerPageLoader('jobs', async () => void loaded.push('jobs'))
registerPageLoader('repository', async () => void loaded.push('repository'))

beforeEach(() => {
  Object.assign(state, initialState, { clusters: [a, b], selectedClusterId: 'a' })
  Object.assign(connection, initialConnection)
  Object.assign(clusterSettings, { mode: 'list', form: blankClusterForm(), deleteTarget: null, deleting: false })
  terminal.length = 0
  changes.length = 0
  loaded.length = 0
  closeFails = false
})
afterEach(() => vi.unstubAllGlobals())

describe('connecting', () => {
  it('asks for trust first, then sends the confirmed fingerprint and opens the dashboard', async () => {
    const backend = fakeBackend({ connect: (request) => (request.acceptNewHostKey ? okAnswer : trustAnswer) })
    connection.password = 'secret'
    await connectCluster()
    expect(backend.callsOf('ConnectCluster')).toEqual([[{ clusterId: 'a', password: 'secret', acceptNewHostKey: false }]])
    expect(connection.trust).toEqual({ address: 'login-a:22', fingerprint: FP })
    expect(connection.statusText).toBe('等待确认 SSH 主机指纹')
    expect(state.successNotice).toBe('SSH 地址可达，请确认首次连接的主机指纹')
    expect([state.connected, state.busy, state.page]).toEqual([false, false, 'dashboard'])

    state.page = 'clusters'
    openClusterForm(a)
    await confirmTrust()
    expect(backend.callsOf('ConnectCluster')[1]).toEqual([
      { clusterId: 'a', password: 'secret', acceptNewHostKey: true, fingerprint: FP },
    ])
    expect(connection.trust).toBeNull()
    expect([state.connected, state.busy, connection.connecting]).toEqual([true, false, false])
    expect(connection.statusText).toBe('slurm 23.02.1')
    expect(state.successNotice).toBe('已连接 · slurm 23.02.1')
    expect(state.clusters[0]?.fingerprint).toBe(FP)
    expect(clusterSettings.form.fingerprint).toBe(FP)
    expect([state.page, loaded]).toEqual(['dashboard', ['dashboard']])
  })

  it('a confirming attempt that meets another key asks again with that key', async () => {
    fakeBackend({ connect: () => ({ ...trustAnswer, fingerprint: 'SHA256:other' }) })
    connection.trust = { address: 'login-a:22', fingerprint: FP }
    await confirmTrust()
    expect(connection.trust).toEqual({ address: 'login-a:22', fingerprint: 'SHA256:other' })
    expect(state.connected).toBe(false)
  })

  it.each<[string, (backend: ReturnType<typeof fakeBackend>) => void, string, string]>([
    [
      'a failed call',
      (backend) => backend.failures.set('ConnectCluster', new Error('SSH 连接失败: Access denied')),
      '连接失败，请查看右侧错误提示',
      'SSH 连接失败: Access denied',
    ],
    [
      'an answer without success',
      () => {},
      'Slurm 不可用',
      'Slurm 不可用',
    ],
  ])('%s leaves the cluster unconnected and closes the trust dialog', async (_name, arrange, status, notice) => {
    const backend = fakeBackend({ connect: () => ({ ...okAnswer, success: false, message: 'Slurm 不可用' }) })
    arrange(backend)
    state.page = 'jobs'
    connection.trust = { address: 'login-a:22', fingerprint: FP }
    await confirmTrust()
    expect([state.connected, state.busy, connection.trust]).toEqual([false, false, null])
    expect(connection.statusText).toBe(status)
    expect(state.errorNotice).toBe(notice)
    expect([state.page, loaded]).toEqual(['jobs', []])
  })

  it('without a selected cluster it opens the settings and asks for one', async () => {
    const backend = fakeBackend()
    state.selectedClusterId = ''
    await connectCluster()
    expect([state.page, state.errorNotice]).toEqual(['clusters', '请先添加集群'])
    expect(backend.call).not.toHaveBeenCalled()
  })

  it('cancelling the trust dialog trusts nothing', () => {
    connection.trust = { address: 'login-a:22', fingerprint: FP }
    connection.statusText = '等待确认 SSH 主机指纹'
    cancelTrust()
    expect([connection.trust, connection.statusText]).toEqual([null, ''])
  })
})

describe('selecting and disconnecting', () => {
  it('selecting closes the terminal first, forgets the password and loads the page when connected', async () => {
    const backend = fakeBackend()
    backend.connected.add('b')
    connection.password = 'secret'
    state.page = 'jobs'
    await selectCluster('b')
    expect(terminal).toEqual(['close'])
    expect(backend.call.mock.calls[0]).toEqual(['IsConnected', 'b'])
    expect([state.selectedClusterId, state.connected, connection.password]).toEqual(['b', true, ''])
    expect([changes, loaded]).toEqual([['select'], ['jobs']])
  })

  it('selecting on the repository reloads its catalogue, connected or not', async () => {
    fakeBackend()
    state.page = 'repository'
    await selectCluster('b')
    expect(loaded).toEqual(['repository'])
  })

  it('"设为当前" selects another profile and says so; the current one is left alone', async () => {
    fakeBackend()
    await makeCurrent(a)
    expect([terminal, state.successNotice]).toEqual([[], ''])
    await makeCurrent(b)
    expect([state.selectedClusterId, state.successNotice]).toEqual(['b', '已将“B”设为当前集群'])
  })

  it('disconnecting closes the terminal, then the connection, and clears the cluster data', async () => {
    const backend = fakeBackend()
    backend.connected.add('a')
    Object.assign(state, { connected: true, page: 'repository' })
    Object.assign(connection, { password: 'secret', statusText: 'slurm 23.02.1' })
    await disconnectCluster()
    expect(terminal).toEqual(['close'])
    expect(backend.callsOf('DisconnectCluster')).toEqual([['a']])
    expect([state.connected, connection.password, connection.statusText]).toEqual([false, '', ''])
    expect([changes, loaded, state.successNotice]).toEqual([['disconnect'], ['repository'], '已断开连接'])
  })
})

describe('saving', () => {
  it('saves the form, disconnects the saved profile and selects it', async () => {
    const backend = fakeBackend()
    backend.connected.add('b')
    connection.password = 'secret'
    openClusterForm(b)
    clusterSettings.form.port = ''
    await saveClusterForm()
    expect(backend.callsOf('SaveCluster')).toEqual([
      [{ id: 'b', name: 'B', host: 'login-b', port: 0, username: 'v', fingerprint: '' }],
    ])
    expect(backend.callsOf('DisconnectCluster')).toEqual([['b']])
    expect([state.selectedClusterId, state.connected, connection.password]).toEqual(['b', false, ''])
    expect([clusterSettings.mode, clusterSettings.form]).toEqual(['list', blankClusterForm()])
    expect([state.successNotice, state.busy]).toEqual(['集群配置已保存', false])
  })

  it.each<[string, number | string, (backend: ReturnType<typeof fakeBackend>) => void, string]>([
    ['a refused save', 22, (backend) => backend.failures.set('SaveCluster', new Error('SSH 端口无效')), 'SSH 端口无效'],
    ['a port that is not a whole number', 22.5, () => {}, 'SSH 端口无效'],
  ])('%s keeps the form open with its contents', async (_name, port, arrange, message) => {
    const backend = fakeBackend()
    arrange(backend)
    openClusterForm()
    Object.assign(clusterSettings.form, { name: 'N', host: 'h', port, username: 'u' })
    await saveClusterForm()
    expect([state.errorNotice, state.busy, clusterSettings.mode]).toEqual([message, false, 'form'])
    expect(clusterSettings.form).toMatchObject({ name: 'N', host: 'h', port })
    expect(backend.callsOf('DisconnectCluster')).toEqual([])
  })
})

describe('deleting', () => {
  it('deleting the selected profile forgets a terminal session that fails to close and selects the first remaining', async () => {
    const backend = fakeBackend()
    backend.connected.add('a')
    closeFails = true
    Object.assign(state, { connected: true })
    Object.assign(connection, { password: 'secret', statusText: 'slurm 23.02.1' })
    openClusterForm(a)
    askToDelete(a)
    await deleteConfirmedCluster()
    expect(terminal).toEqual(['close', 'forget'])
    expect(backend.callsOf('DeleteCluster')).toEqual([['a']])
    expect([state.selectedClusterId, state.connected, connection.password, connection.statusText]).toEqual(['b', false, '', ''])
    expect(changes).toEqual(['delete'])
    expect([clusterSettings.mode, clusterSettings.form, clusterSettings.deleteTarget]).toEqual(['list', blankClusterForm(), null])
    expect([state.successNotice, clusterSettings.deleting]).toEqual(['集群配置已删除', false])
  })

  it('deleting another profile leaves the selection, the terminal and the password alone', async () => {
    fakeBackend()
    connection.password = 'secret'
    askToDelete(b)
    await deleteConfirmedCluster()
    expect([terminal, changes, state.selectedClusterId, connection.password]).toEqual([[], [], 'a', 'secret'])
  })

  it('a failed deletion shows the error and keeps everything', async () => {
    const backend = fakeBackend()
    backend.failures.set('DeleteCluster', new Error('删除集群配置失败: disk full'))
    askToDelete(b)
    await deleteConfirmedCluster()
    expect([state.errorNotice, clusterSettings.deleting, clusterSettings.deleteTarget]).toEqual([
      '删除集群配置失败: disk full',
      false,
      null,
    ])
    expect(state.clusters).toEqual([a, b])
  })
})
