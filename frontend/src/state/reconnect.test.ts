import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ClusterSummary, ConnectResult } from '../bridge/records'
import { fakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { createPageState, type PageState } from './pageState'
import { reconnectDelay } from './reconnect'

const keyProfile: ClusterSummary = { id: 'k', name: 'K', authType: 'free', host: 'h', authMethod: 'publicKey' }
const agentProfile: ClusterSummary = { ...keyProfile, id: 'g', authMethod: 'agent' }
const passwordProfile: ClusterSummary = { id: 'p', name: 'P', authType: 'free', authMethod: 'password', host: 'h' }
const ok: ConnectResult = {
  success: true,
  message: '',
  fingerprint: '',
  needsTrust: false,
  slurmVersion: 'slurm 23',
  knownHosts: '',
}
const refused: ConnectResult = { ...ok, success: false, message: '无法连接 h:22' }

let fake: FakeBridge
let page: PageState
let answers: ConnectResult[]
// Whether the back end holds a connection.
let connected: boolean
let cleared: string[]
let loaded: string[]

/** The page connected to `id` on the jobs page, and that connection just lost. */
function lose(id: string): void {
  Object.assign(page.store.state, { selectedClusterId: id, connected: true, page: 'jobs' })
  page.reconnect.handleLost({ clusterId: id, message: '与集群的连接已中断' })
}

const tries = () => fake.callsOf('ConnectCluster').length

beforeEach(() => {
  vi.useFakeTimers()
  answers = []
  connected = false
  fake = fakeBridge({
    ConnectCluster: () => {
      const answer = answers.shift() ?? refused
      connected = answer.success
      return answer
    },
    ListClusters: () => [keyProfile, agentProfile, passwordProfile],
    IsConnected: () => connected,
    DisconnectCluster: () => null,
    CloseShell: () => null,
    AnswerAuthPrompt: () => null,
  })
  page = createPageState(fake.bridge)
  page.store.state.clusters = [keyProfile, agentProfile, passwordProfile]
  cleared = []
  page.store.onClusterChange((change) => cleared.push(change))
  loaded = []
  page.store.registerPageLoader('jobs', { load: async () => void loaded.push('jobs') })
})

afterEach(() => {
  vi.useRealTimers()
})

describe('a lost connection', () => {
  it('waits 1 s, 2 s, 4 s … and never more than 60 s between tries', () => {
    expect([0, 1, 2, 3, 4, 5, 6, 7, 40].map(reconnectDelay)).toEqual([
      1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000,
    ])
  })

  it.each([keyProfile, agentProfile])(
    'a $authMethod profile keeps its data and reconnects by itself, backing off, on the page shown',
    async (profile) => {
      answers = [refused, ok]
      lose(profile.id)
      expect(page.store.state.connected).toBe(false)
      expect(page.store.state.lost).toEqual({ clusterId: profile.id, message: '与集群的连接已中断' })
      expect(page.connection.connection.statusText).toBe('与集群的连接已中断')
      await vi.advanceTimersByTimeAsync(999)
      expect(tries()).toBe(0)
      await vi.advanceTimersByTimeAsync(1)
      expect(tries()).toBe(1)
      expect(page.store.state.lost).not.toBeNull()
      await vi.advanceTimersByTimeAsync(1999)
      expect(tries()).toBe(1)
      await vi.advanceTimersByTimeAsync(1)
      expect([tries(), page.store.state.connected, page.store.state.lost]).toEqual([2, true, null])
      expect([page.store.state.page, loaded, cleared]).toEqual(['jobs', ['jobs'], []])
      await vi.advanceTimersByTimeAsync(120_000)
      expect(tries()).toBe(2)
    },
  )

  it.each<[string, () => Promise<void> | void]>([
    ['a manual disconnect', () => page.connection.disconnectCluster()],
    ['another cluster selected', () => page.connection.selectCluster('p')],
    [
      'a cancelled passphrase prompt',
      async () => {
        let prompted = false
        fake.answers.ConnectCluster = async () => {
          page.authPrompt.handlePrompt({
            promptId: 'q',
            clusterId: 'k',
            host: 'h:22',
            name: '',
            instruction: '',
            prompts: [{ text: 'Passphrase: ', echo: false }],
            keyFile: '/home/u/.ssh/id_ed25519',
          })
          prompted = true
          await page.authPrompt.cancelPrompt()
          return refused
        }
        await vi.advanceTimersByTimeAsync(1000)
        expect(prompted).toBe(true)
      },
    ],
  ])('%s stops the tries', async (_name, stop) => {
    lose('k')
    await stop()
    const before = tries()
    await vi.advanceTimersByTimeAsync(600_000)
    expect(tries()).toBe(before)
    expect(page.reconnect.reconnect.scheduled).toBe(false)
  })

  it('a host key to confirm stops the tries; trusting it connects on the page shown', async () => {
    answers = [{ ...refused, needsTrust: true, fingerprint: 'SHA256:new', trustHost: 'jump1:22' }, ok]
    lose('k')
    await vi.advanceTimersByTimeAsync(600_000)
    expect([tries(), page.connection.connection.trust?.jumpHost]).toEqual([1, 'jump1:22'])
    await page.connection.confirmTrust()
    expect(fake.callsOf('ConnectCluster')[1]).toEqual([
      { clusterId: 'k', password: '', acceptNewHostKey: true, fingerprint: 'SHA256:new' },
    ])
    expect([page.store.state.connected, page.store.state.lost, page.store.state.page]).toEqual([true, null, 'jobs'])
  })

  it('a password profile waits for "重新连接", which tries once with the password of this run', async () => {
    page.connection.connection.password = 'secret'
    lose('p')
    await vi.advanceTimersByTimeAsync(600_000)
    expect(tries()).toBe(0)
    await page.reconnect.reconnectNow()
    expect(fake.callsOf('ConnectCluster')).toEqual([[{ clusterId: 'p', password: 'secret', acceptNewHostKey: false }]])
    await vi.advanceTimersByTimeAsync(600_000)
    expect([tries(), page.store.state.lost?.clusterId]).toEqual([1, 'p'])
  })

  it.each<[string, () => Promise<void>]>([
    ['a reconnect', () => page.reconnect.reconnectNow()],
    ['a disconnect', () => page.connection.disconnectCluster()],
    ['another cluster selected', () => page.connection.selectCluster('k')],
  ])('the actions that need the connection wait from the loss until %s', async (_name, end) => {
    answers = [ok]
    page.connection.connection.password = 'secret'
    expect(page.store.lostBlock.value).toBe('')
    lose('p')
    expect(page.store.lostBlock.value).toBe('连接已中断，重新连接后可用')
    // A refused try leaves them waiting.
    answers = [refused]
    await page.reconnect.reconnectNow()
    expect(page.store.lostBlock.value).toBe('连接已中断，重新连接后可用')
    answers = [ok]
    await end()
    expect(page.store.lostBlock.value).toBe('')
  })

  it('"连接集群" in the connection panel after a loss also stays on the page shown', async () => {
    answers = [ok]
    page.connection.connection.password = 'secret'
    lose('p')
    await page.connection.connectCluster()
    expect([page.store.state.connected, page.store.state.lost, page.store.state.page]).toEqual([true, null, 'jobs'])
    expect(loaded).toEqual(['jobs'])
  })

  it.each<[string, Partial<PageState['store']['state']>]>([
    ['another cluster', { selectedClusterId: 'p', connected: true }],
    ['a cluster the page did not take for connected', { selectedClusterId: 'k', connected: false }],
  ])('a loss reported for %s changes nothing', async (_name, before) => {
    Object.assign(page.store.state, before)
    page.reconnect.handleLost({ clusterId: 'k', message: 'lost' })
    await vi.advanceTimersByTimeAsync(600_000)
    expect([page.store.state.lost, page.store.state.connected, tries()]).toEqual([null, before.connected, 0])
  })
})
