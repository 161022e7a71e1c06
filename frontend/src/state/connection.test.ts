import { beforeEach, describe, expect, it } from 'vitest'
import type { ClusterSummary, ConnectRequest, ConnectResult } from '../bridge/records'
import { fakeBridge } from '../testing/fakeBridge'
import { createClusterList } from './clusters'
import { blankClusterForm, createClusterSettings } from './clusterSettings'
import { createConnection } from './connection'
import { createSharedState, type ClusterChange } from './sharedState'
import { profileA as a, profileB } from '../testing/profiles'

const FP = 'SHA256:mihL8XGMrkwyyDPzgPrmiYumBk0LGcgPsSmjkA6VRrY'
const b: ClusterSummary = { ...profileB, port: 2222 }

// An in-memory back end: the profiles, the connected ids, and every call made.
function fakeBackend() {
  const profiles = [structuredClone(a), structuredClone(b)]
  const connected = new Set<string>()
  const failures = new Map<string, Error>()
  const failing =
    <A extends unknown[], R>(name: string, answer: (...args: A) => R) =>
    (...args: A): R => {
      const failure = failures.get(name)
      if (failure) throw failure
      return answer(...args)
    }
  const fake = fakeBridge({
    ListClusters: failing('ListClusters', () => structuredClone(profiles)),
    IsConnected: failing('IsConnected', (id: string) => connected.has(id)),
    ConnectCluster: failing('ConnectCluster', (request: ConnectRequest) => {
      const result = connect(request)
      if (result.success) {
        connected.add(request.clusterId)
        const profile = profiles.find((p) => p.id === request.clusterId)!
        profile.fingerprint ||= result.fingerprint
      }
      return result
    }),
    DisconnectCluster: failing('DisconnectCluster', (id: string) => {
      connected.delete(id)
      return null
    }),
    SaveCluster: failing('SaveCluster', (config) => {
      const saved = { ...config, id: config.id || 'new', authType: 'free' }
      const at = profiles.findIndex((p) => p.id === saved.id)
      if (at >= 0) profiles[at] = saved
      else profiles.push(saved)
      return saved
    }),
    DeleteCluster: failing('DeleteCluster', (id: string) => {
      profiles.splice(
        profiles.findIndex((p) => p.id === id),
        1,
      )
      connected.delete(id)
      return null
    }),
  })
  return { ...fake, profiles, connected, failures }
}

const trustAnswer: ConnectResult = {
  success: false,
  message: '这是首次连接，请确认主机指纹',
  fingerprint: FP,
  needsTrust: true,
  slurmVersion: '',
  knownHosts: '',
}
const okAnswer: ConnectResult = {
  success: true,
  message: '连接成功',
  fingerprint: FP,
  needsTrust: false,
  slurmVersion: 'slurm 23.02.1',
  knownHosts: '',
}

// A fresh page and back end for each test; `connect` answers ConnectCluster.
let backend: ReturnType<typeof fakeBackend>
let connect: (request: ConnectRequest) => ConnectResult
let store: ReturnType<typeof createSharedState>
let state: ReturnType<typeof createSharedState>['state']
let settings: ReturnType<typeof createClusterSettings>
let clusterSettings: ReturnType<typeof createClusterSettings>['clusterSettings']
let openClusterForm: ReturnType<typeof createClusterSettings>['openClusterForm']
type Page = ReturnType<typeof createConnection>
let connection: Page['connection']
let connectCluster: Page['connectCluster'], confirmTrust: Page['confirmTrust'], cancelTrust: Page['cancelTrust']
let selectCluster: Page['selectCluster'], makeCurrent: Page['makeCurrent'], disconnectCluster: Page['disconnectCluster']
let saveClusterForm: Page['saveClusterForm'],
  askToDelete: Page['askToDelete'],
  deleteConfirmedCluster: Page['deleteConfirmedCluster']
// What happened to the terminal's session, what was cleared and what loaded.
let terminal: string[]
let closeFails: boolean
let changes: ClusterChange[]
let loaded: string[]

beforeEach(() => {
  backend = fakeBackend()
  connect = () => okAnswer
  store = createSharedState()
  state = store.state
  Object.assign(state, { clusters: [a, b], selectedClusterId: 'a' })
  settings = createClusterSettings(store)
  ;({ clusterSettings, openClusterForm } = settings)
  const bridge = backend.bridge
  const clusterList = createClusterList({ bridge, store, settings })
  terminal = []
  closeFails = false
  const page = createConnection({
    bridge,
    store,
    settings,
    clusterList,
    terminal: {
      async closeSession() {
        terminal.push('close')
        if (closeFails) throw new Error('CloseShell failed')
      },
      forgetSession: () => void terminal.push('forget'),
    },
  })
  ;({ connection, connectCluster, confirmTrust, cancelTrust, selectCluster, makeCurrent, disconnectCluster } = page)
  ;({ saveClusterForm, askToDelete, deleteConfirmedCluster } = page)
  changes = []
  store.onClusterChange((change) => changes.push(change))
  loaded = []
  for (const key of ['dashboard', 'jobs', 'repository'] as const)
    store.registerPageLoader(key, { load: async () => void loaded.push(key) })
})

describe('connecting', () => {
  it('asks for trust first, then sends the confirmed fingerprint and opens the dashboard', async () => {
    connect = (request) => (request.acceptNewHostKey ? okAnswer : trustAnswer)
    connection.password = 'secret'
    await connectCluster()
    expect(backend.callsOf('ConnectCluster')).toEqual([
      [{ clusterId: 'a', password: 'secret', acceptNewHostKey: false }],
    ])
    expect(connection.trust).toEqual({ address: 'login-a:22', fingerprint: FP, jumpHost: '', knownHosts: 'absent' })
    expect(connection.statusText).toBe('等待确认 SSH 主机指纹')
    expect(state.successNotice).toBe('SSH 地址可达，请确认首次连接的主机指纹')
    expect([state.connected, connection.connecting, state.page]).toEqual([false, false, 'dashboard'])

    state.page = 'clusters'
    openClusterForm(a)
    await confirmTrust()
    expect(backend.callsOf('ConnectCluster')[1]).toEqual([
      { clusterId: 'a', password: 'secret', acceptNewHostKey: true, fingerprint: FP },
    ])
    expect(connection.trust).toBeNull()
    expect([state.connected, connection.connecting]).toEqual([true, false])
    expect(connection.statusText).toBe('slurm 23.02.1')
    expect(state.successNotice).toBe('已连接 · slurm 23.02.1')
    expect(state.clusters[0]?.fingerprint).toBe(FP)
    expect(clusterSettings.form.fingerprint).toBe(FP)
    expect([state.page, loaded]).toEqual(['dashboard', ['dashboard']])
  })

  it('a confirming attempt that meets another key asks again with that key', async () => {
    connect = () => ({ ...trustAnswer, fingerprint: 'SHA256:other' })
    connection.trust = { address: 'login-a:22', fingerprint: FP, jumpHost: '', knownHosts: 'absent' }
    await confirmTrust()
    expect(connection.trust).toMatchObject({ address: 'login-a:22', fingerprint: 'SHA256:other' })
    expect(state.connected).toBe(false)
  })

  it.each<[string, (backend: ReturnType<typeof fakeBackend>) => void, string, string]>([
    [
      'a failed call',
      (backend) => backend.failures.set('ConnectCluster', new Error('SSH 连接失败: Access denied')),
      '连接失败，请查看右侧错误提示',
      'SSH 连接失败: Access denied',
    ],
    ['an answer without success', () => {}, 'Slurm 不可用', 'Slurm 不可用'],
  ])('%s leaves the cluster unconnected and closes the trust dialog', async (_name, arrange, status, notice) => {
    connect = () => ({ ...okAnswer, success: false, message: 'Slurm 不可用' })
    arrange(backend)
    state.page = 'jobs'
    connection.trust = { address: 'login-a:22', fingerprint: FP, jumpHost: '', knownHosts: 'absent' }
    await confirmTrust()
    expect([state.connected, connection.connecting, connection.trust]).toEqual([false, false, null])
    expect(connection.statusText).toBe(status)
    expect(state.errorNotice).toBe(notice)
    expect([state.page, loaded]).toEqual(['jobs', []])
  })

  it('without a selected cluster it opens the settings and asks for one', async () => {
    state.selectedClusterId = ''
    await connectCluster()
    expect([state.page, state.errorNotice]).toEqual(['clusters', '请先添加集群'])
    expect(backend.calls).toEqual([])
  })

  const clusterTold = ['等待确认 SSH 主机指纹', 'SSH 地址可达，请确认首次连接的主机指纹']
  it.each<[string, Partial<ConnectResult>, { jumpHost: string; knownHosts: string }, string[]]>([
    ['the cluster, unknown to OpenSSH', {}, { jumpHost: '', knownHosts: 'absent' }, clusterTold],
    ['the cluster, known to OpenSSH', { knownHosts: 'match' }, { jumpHost: '', knownHosts: 'match' }, clusterTold],
    [
      'a jump host whose key OpenSSH knows otherwise',
      { trustHost: 'jump1:2225', knownHosts: 'mismatch' },
      { jumpHost: 'jump1:2225', knownHosts: 'mismatch' },
      ['等待确认跳板机主机指纹', '跳板机 jump1:2225 可达，请确认首次连接的主机指纹'],
    ],
  ])('the trust dialog for %s names the host and the known_hosts check', async (_name, extra, shown, told) => {
    connect = () => ({ ...trustAnswer, ...extra })
    await connectCluster()
    expect(connection.trust).toEqual({ address: 'login-a:22', fingerprint: FP, ...shown })
    expect([connection.statusText, state.successNotice]).toEqual(told)
  })

  it('cancelling the trust dialog trusts nothing', () => {
    connection.trust = { address: 'login-a:22', fingerprint: FP, jumpHost: '', knownHosts: 'absent' }
    connection.statusText = '等待确认 SSH 主机指纹'
    cancelTrust()
    expect([connection.trust, connection.statusText]).toEqual([null, ''])
  })
})

describe('selecting and disconnecting', () => {
  it('selecting closes the terminal first, forgets the password and loads the page when connected', async () => {
    backend.connected.add('b')
    connection.password = 'secret'
    state.page = 'jobs'
    await selectCluster('b')
    expect(terminal).toEqual(['close'])
    expect(backend.calls[0]).toEqual(['IsConnected', ['b']])
    expect([state.selectedClusterId, state.connected, connection.password]).toEqual(['b', true, ''])
    expect([changes, loaded]).toEqual([['select'], ['jobs']])
  })

  it('selecting on the repository reloads its catalogue, connected or not', async () => {
    state.page = 'repository'
    await selectCluster('b')
    expect(loaded).toEqual(['repository'])
  })

  it('"设为当前" selects another profile and says so; the current one is left alone', async () => {
    await makeCurrent(a)
    expect([terminal, state.successNotice]).toEqual([[], ''])
    await makeCurrent(b)
    expect([state.selectedClusterId, state.successNotice]).toEqual(['b', '已将“B”设为当前集群'])
  })

  it('disconnecting closes the terminal, then the connection, and clears the cluster data', async () => {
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
  it('sends the login method, key file and jump hosts, the hops without spaces', async () => {
    openClusterForm({ ...a, authMethod: 'publicKey', identityFile: '~/.ssh/id_lab', jumpHost: 'j' })
    clusterSettings.form.jumpHost = ' gw@jump1:2225 , jump2 '
    await saveClusterForm()
    expect(backend.callsOf('SaveCluster')[0]?.[0]).toMatchObject({
      authMethod: 'publicKey',
      identityFile: '~/.ssh/id_lab',
      jumpHost: 'gw@jump1:2225,jump2',
    })
  })

  it('a jump host list that is not in ProxyJump form is refused next to its field, nothing saved', async () => {
    openClusterForm(a)
    clusterSettings.form.jumpHost = 'jump1,gw@:22'
    await saveClusterForm()
    expect(clusterSettings.errors).toEqual({ jumpHost: '跳板机“gw@:22”格式无效，应为 [用户@]主机[:端口]' })
    expect([backend.callsOf('SaveCluster'), clusterSettings.mode]).toEqual([[], 'form'])
    clusterSettings.form.jumpHost = 'jump1'
    await saveClusterForm()
    expect([clusterSettings.errors, backend.callsOf('SaveCluster').length]).toEqual([{}, 1])
  })

  it('saves the form, disconnects the saved profile and selects it', async () => {
    backend.connected.add('b')
    connection.password = 'secret'
    openClusterForm(b)
    clusterSettings.form.port = ''
    await saveClusterForm()
    expect(backend.callsOf('SaveCluster')).toEqual([
      [
        {
          id: 'b',
          name: 'B',
          host: 'login-b',
          port: 0,
          username: 'v',
          fingerprint: '',
          authMethod: 'password',
          identityFile: '',
          jumpHost: '',
        },
      ],
    ])
    expect(backend.callsOf('DisconnectCluster')).toEqual([['b']])
    expect([state.selectedClusterId, state.connected, connection.password]).toEqual(['b', false, ''])
    expect([clusterSettings.mode, clusterSettings.form]).toEqual(['list', blankClusterForm()])
    expect([state.successNotice, connection.saving]).toEqual(['集群配置已保存', false])
  })

  it.each<[string, number | string, (backend: ReturnType<typeof fakeBackend>) => void, string]>([
    ['a refused save', 22, (backend) => backend.failures.set('SaveCluster', new Error('SSH 端口无效')), 'SSH 端口无效'],
    ['a port that is not a whole number', 22.5, () => {}, 'SSH 端口无效'],
  ])('%s keeps the form open with its contents', async (_name, port, arrange, message) => {
    arrange(backend)
    openClusterForm()
    Object.assign(clusterSettings.form, { name: 'N', host: 'h', port, username: 'u' })
    await saveClusterForm()
    expect([state.errorNotice, connection.saving, clusterSettings.mode]).toEqual([message, false, 'form'])
    expect(clusterSettings.form).toMatchObject({ name: 'N', host: 'h', port })
    expect(backend.callsOf('DisconnectCluster')).toEqual([])
  })
})

describe('deleting', () => {
  it('deleting the selected profile forgets a terminal session that fails to close and selects the first remaining', async () => {
    backend.connected.add('a')
    closeFails = true
    Object.assign(state, { connected: true })
    Object.assign(connection, { password: 'secret', statusText: 'slurm 23.02.1' })
    openClusterForm(a)
    askToDelete(a)
    await deleteConfirmedCluster()
    expect(terminal).toEqual(['close', 'forget'])
    expect(backend.callsOf('DeleteCluster')).toEqual([['a']])
    expect([state.selectedClusterId, state.connected, connection.password, connection.statusText]).toEqual([
      'b',
      false,
      '',
      '',
    ])
    expect(changes).toEqual(['delete'])
    expect([clusterSettings.mode, clusterSettings.form, clusterSettings.deleteTarget]).toEqual([
      'list',
      blankClusterForm(),
      null,
    ])
    expect([state.successNotice, clusterSettings.deleting]).toEqual(['集群配置已删除', false])
  })

  it('deleting another profile leaves the selection, the terminal and the password alone', async () => {
    connection.password = 'secret'
    askToDelete(b)
    await deleteConfirmedCluster()
    expect([terminal, changes, state.selectedClusterId, connection.password]).toEqual([[], [], 'a', 'secret'])
  })

  it('a failed deletion shows the error and keeps everything', async () => {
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
