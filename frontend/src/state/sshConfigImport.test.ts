import { beforeEach, describe, expect, it } from 'vitest'
import type { ClusterSummary, SSHConfigHost } from '../bridge/records'
import { fakeBridge, pending, type FakeBridge } from '../testing/fakeBridge'
import { createPageState, type PageState } from './pageState'

const lab: SSHConfigHost = {
  alias: 'lab',
  host: 'login.lab.example',
  port: 2200,
  username: 'me',
  identityFile: '/home/me/.ssh/id_lab',
  jumpHost: 'gw@bastion:22',
}
const saved: ClusterSummary = {
  id: 's',
  name: '实验室',
  authType: 'free',
  host: 'old-login',
  port: 22,
  username: 'old',
  fingerprint: 'SHA256:old',
  authMethod: 'agent',
}

let fake: FakeBridge
let page: PageState

beforeEach(() => {
  fake = fakeBridge({ ListSSHConfigHosts: () => [lab] })
  page = createPageState(fake.bridge)
})

describe('importing from ~/.ssh/config', () => {
  it.each<[string, ClusterSummary | undefined, SSHConfigHost, Record<string, unknown>]>([
    [
      'a blank form takes the alias as its name and logs in with the key',
      undefined,
      lab,
      { name: 'lab', host: 'login.lab.example', port: 2200, username: 'me', authMethod: 'publicKey' },
    ],
    [
      'an edited profile keeps its name and method, and drops a fingerprint of another address',
      saved,
      { ...lab, username: '', identityFile: '', port: 0 },
      {
        id: 's',
        name: '实验室',
        port: 22,
        username: 'old',
        authMethod: 'agent',
        fingerprint: '',
        jumpHost: 'gw@bastion:22',
      },
    ],
    [
      'the same address keeps its fingerprint',
      saved,
      { ...lab, host: 'old-login', port: 22 },
      { fingerprint: 'SHA256:old' },
    ],
  ])('%s', async (_name, profile, host, expected) => {
    fake.answers.ListSSHConfigHosts = () => [host]
    page.settings.openClusterForm(profile)
    await page.sshImport.openImport()
    expect(page.sshImport.sshImport.hosts).toEqual([host])
    page.sshImport.importHost(page.sshImport.sshImport.hosts[0]!)
    expect(page.settings.clusterSettings.form).toMatchObject(expected)
    expect([page.sshImport.sshImport.open, page.settings.clusterSettings.mode]).toEqual([false, 'form'])
    expect(fake.calls.map(([name]) => name)).toEqual(['ListSSHConfigHosts'])
  })

  it('a list that cannot be read says why; a late answer after closing is dropped', async () => {
    fake.answers.ListSSHConfigHosts = () => {
      throw new Error('无法读取 ~/.ssh/config：权限不足')
    }
    await page.sshImport.openImport()
    expect(page.sshImport.sshImport).toMatchObject({
      open: true,
      loading: false,
      error: '无法读取 ~/.ssh/config：权限不足',
    })

    const late = pending<SSHConfigHost[]>()
    fake.answers.ListSSHConfigHosts = () => late.promise
    const opening = page.sshImport.openImport()
    page.sshImport.closeImport()
    late.resolve([lab])
    await opening
    expect(page.sshImport.sshImport).toMatchObject({ open: false, loading: false, hosts: [] })
  })
})
