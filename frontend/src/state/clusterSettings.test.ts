import { describe, expect, it } from 'vitest'
import { jumpHostError } from './clusterSettings'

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
