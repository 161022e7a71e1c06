import { describe, expect, it } from 'vitest'
import type { AccountingJob } from '../bridge/records'
import { distinctStates, filterRecords } from './accounting'

function job(id: string, name: string, state: string, arrayJobId = '', arrayTaskId = ''): AccountingJob {
  return {
    id,
    arrayJobId,
    arrayTaskId,
    name,
    state,
    partition: 'cpu',
    submit: '',
    start: '',
    end: '',
    elapsed: '',
    elapsedSeconds: 0,
    allocCpus: 1,
    nodeList: '',
    exitCode: '',
    reqMem: '',
    maxRss: '',
    totalCpu: '',
    totalCpuSeconds: null,
    allocatedCoreHours: 0,
    actualCpuHours: null,
    cpuEfficiency: null,
    memoryUsedBytes: null,
    memoryEfficiency: null,
    timeLimitSeconds: null,
    advice: [],
  }
}

const jobs = [
  job('4123', 'prep', 'COMPLETED'),
  job('4200', 'Run12', 'FAILED'),
  job('4300', 'other', 'COMPLETED'),
  job('430', 'arr', 'COMPLETED', '10', '1'),
]

describe('records filter', () => {
  it.each<[string, string, string[]]>([
    ['', '', ['4123', '4200', '4300', '430']],
    ['12', '', ['4123', '4200']],
    ['  RUN12 ', '', ['4200']],
    ['', 'COMPLETED', ['4123', '4300', '430']],
    ['12', 'COMPLETED', ['4123']],
    ['nothing', '', []],
    ['#4123', '', ['4123']],
    [' #42', 'FAILED', ['4200']],
    ['#', '', ['4123', '4200', '4300', '430']],
    // an array task by its queue name or its own id
    ['10_1', '', ['430']],
    ['#10_', '', ['430']],
    ['#430', '', ['4300', '430']],
  ])('search %j with state %j', (search, stateFilter, ids) => {
    expect(filterRecords(jobs, search, stateFilter).map((j) => j.id)).toEqual(ids)
  })

  it('offers each state once, in character-code order', () => {
    expect(distinctStates([...jobs, job('1', 'x', 'CANCELLED'), job('2', 'y', 'Bad')])).toEqual([
      'Bad',
      'CANCELLED',
      'COMPLETED',
      'FAILED',
    ])
  })
})
