import { describe, expect, it } from 'vitest'
import {
  blankClusterForm,
  clusterFormErrors,
  clusterFormNotice,
  jumpHostError,
  type ClusterForm,
} from './clusterSettings'

describe('jump host lists', () => {
  it.each([
    ['', true],
    ['jump1', true],
    ['gw@jump1:2225', true],
    ['gw@jump1:2225, veltra1@jump2:2226', true],
    ['[::1]:2225', true],
    ['user@[fe80::1]', true],
    ['jump1:0', false],
    ['jump1:65536', false],
    ['jump1:port', false],
    ['jump1,', false],
    ['gw@', false],
    ['a b', false],
    ['a@b@c', false],
    ['ssh://jump1', false],
  ])('%j is valid: %s', (list, valid) => {
    expect(jumpHostError(list) === '').toBe(valid)
  })
})

describe('the profile form refused before saving', () => {
  const filled: ClusterForm = { ...blankClusterForm(), name: 'N', host: 'h', username: 'u' }
  it.each<[string, Partial<ClusterForm>, Record<string, string>, string]>([
    ['a filled form', {}, {}, ''],
    ['an emptied port, which means 22', { port: '' }, {}, ''],
    ['port 0, which means 22, and the top port', { port: 0 }, {}, ''],
    ['port 65535', { port: 65535 }, {}, ''],
    ['port 65536', { port: 65536 }, { port: 'SSH 端口无效' }, 'SSH 端口无效'],
    ['a port that is not a whole number', { port: 22.5 }, { port: 'SSH 端口无效' }, 'SSH 端口无效'],
    ['a negative port', { port: -1 }, { port: 'SSH 端口无效' }, 'SSH 端口无效'],
    [
      'blank name and user, and a bad jump host',
      { name: ' \t', username: '', jumpHost: 'gw@' },
      {
        name: '请填写显示名称',
        username: '请填写 SSH 用户名',
        jumpHost: '跳板机“gw@”格式无效，应为 [用户@]主机[:端口]',
      },
      '请填写集群名称、地址和用户名',
    ],
    ['a blank host', { host: '   ' }, { host: '请填写登录节点地址' }, '请填写集群名称、地址和用户名'],
  ])('%s', (_name, change, messages, notice) => {
    const errors = clusterFormErrors({ ...filled, ...change })
    expect(errors).toEqual(messages)
    expect(clusterFormNotice(errors)).toBe(notice)
  })
})
