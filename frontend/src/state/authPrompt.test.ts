import { beforeEach, describe, expect, it } from 'vitest'
import type { AuthPrompt, ClusterSummary, ConnectResult } from '../bridge/records'
import { fakeBridge, pending, settle, type FakeBridge, type Pending } from '../testing/fakeBridge'
import { createPageState, type PageState } from './pageState'
import { profileA as a, profileB } from '../testing/profiles'

const b: ClusterSummary = { ...profileB, username: 'u' }
const failed: ConnectResult = {
  success: false,
  message: '已取消',
  fingerprint: '',
  needsTrust: false,
  slurmVersion: '',
  knownHosts: '',
}

function round(promptId: string, clusterId: string, texts: [string, boolean][]): AuthPrompt {
  return {
    promptId,
    clusterId,
    host: 'login-a:22',
    name: 'PAM',
    instruction: '',
    prompts: texts.map(([text, echo]) => ({ text, echo })),
    keyFile: '',
  }
}

let fake: FakeBridge
let page: PageState
let connect: Pending<ConnectResult>
// Each answer as it was at the moment it was sent, then the array the page sent.
let sent: [string, string[] | null][]
let sentArrays: (string[] | null)[]

beforeEach(async () => {
  sent = []
  sentArrays = []
  connect = pending()
  fake = fakeBridge({
    ConnectCluster: () => connect.promise,
    AnswerAuthPrompt: (promptId, answers) => {
      sent.push([promptId, answers && [...answers]])
      sentArrays.push(answers)
      return null
    },
    IsConnected: () => false,
    CloseShell: () => null,
  })
  page = createPageState(fake.bridge)
  Object.assign(page.store.state, { clusters: [a, b], selectedClusterId: 'a' })
  void page.connection.connectCluster()
  await settle()
})

describe('prompts while connecting', () => {
  it('shows rounds one after another, sends each one’s answers and wipes them', async () => {
    const { authPrompt } = page
    authPrompt.handlePrompt(round('p1', 'a', [['Password: ', false]]))
    authPrompt.handlePrompt(
      round('p2', 'a', [
        ['Verification code: ', true],
        ['PIN: ', false],
      ]),
    )
    expect(authPrompt.shown.value?.promptId).toBe('p1')
    authPrompt.rounds.answers[0] = 'secret'
    await authPrompt.submitAnswers()
    expect(authPrompt.shown.value?.promptId).toBe('p2')
    expect(authPrompt.rounds.answers).toEqual(['', ''])
    authPrompt.rounds.answers.splice(0, 2, '123456', '42')
    await authPrompt.submitAnswers()
    expect(sent).toEqual([
      ['p1', ['secret']],
      ['p2', ['123456', '42']],
    ])
    expect(sentArrays).toEqual([[''], ['', '']])
    expect([authPrompt.shown.value, authPrompt.rounds.answers]).toEqual([null, []])
  })

  it.each([
    ['the cluster itself', 'login-a:22', '', 'login-a:22 请求验证'],
    ['a jump host on the way', 'gw:2222', '', '跳板机 gw:2222 请求验证'],
    ['a jump host on the cluster’s host name, another port', 'login-a:2200', '', '跳板机 login-a:2200 请求验证'],
    ['a key’s passphrase', 'login-a:22', '/home/u/.ssh/id_ed25519', '解锁私钥 id_ed25519'],
    ['a key’s passphrase on the way through a jump host', 'gw:2222', '/home/u/keys/gw key', '解锁私钥 gw key'],
  ])('titles a round from %s', (_name, host, keyFile, title) => {
    page.authPrompt.handlePrompt({ ...round('p1', 'a', [['Password: ', false]]), host, keyFile })
    expect(page.authPrompt.title.value).toBe(title)
  })

  it('cancelling answers null and drops what was typed', async () => {
    const { authPrompt } = page
    authPrompt.handlePrompt(round('p1', 'a', [['Passphrase for key: ', false]]))
    authPrompt.rounds.answers[0] = 'half typed'
    await authPrompt.cancelPrompt()
    expect([sent, authPrompt.shown.value, authPrompt.rounds.answers]).toEqual([[['p1', null]], null, []])
  })

  it.each<[string, () => Promise<void> | void]>([
    [
      'a prompt for a cluster that is not connecting',
      () => page.authPrompt.handlePrompt(round('p1', 'b', [['Code: ', true]])),
    ],
    [
      'a shown prompt whose connect ended',
      async () => {
        page.authPrompt.handlePrompt(round('p1', 'a', [['Code: ', true]]))
        page.authPrompt.rounds.answers[0] = '1'
        connect.resolve(failed)
        await settle()
      },
    ],
    [
      'a shown prompt whose cluster is no longer selected',
      async () => {
        page.authPrompt.handlePrompt(round('p1', 'a', [['Code: ', true]]))
        await page.connection.selectCluster('b')
      },
    ],
  ])('%s is answered null and not shown', async (_name, act) => {
    await act()
    expect([sent, page.authPrompt.shown.value]).toEqual([[['p1', null]], null])
  })
})
