import { describe, expect, it } from 'vitest'
import type { Job } from '../bridge/records'
import { arrangeJobs, arrayCountsText, arrayTaskTotal, taskCount, type JobListOptions } from './jobListView'

function job(id: string, name: string, state: string): Job {
  const array = /^(\d+)_(.+)$/.exec(id)
  return {
    id,
    name,
    state,
    elapsed: '',
    timeLimit: '',
    partition: 'cpu',
    nodes: 1,
    cpus: 1,
    location: '',
    arrayJobId: array?.[1] ?? '',
    arrayTaskId: array?.[2] ?? '',
  }
}

// Two arrays and single jobs as squeue -r and sacct give them.
const list = [
  job('30', 'late-done', 'COMPLETED'),
  job('25_2', 'sweep', 'RUNNING'),
  job('25_1', 'sweep', 'COMPLETED'),
  job('25_[3-9%2]', 'sweep', 'PENDING'),
  job('22', 'prep', 'PENDING'),
  job('21', 'train', 'RUNNING'),
  job('10_1', 'old', 'FAILED'),
  job('10_2', 'old', 'COMPLETED'),
  job('9', 'first', 'CANCELLED by 1000'),
]

const base: JobListOptions = { stateFilter: 'all', search: '', sort: 'submit', expanded: new Set() }
const ids = (options: Partial<JobListOptions>) => arrangeJobs(list, { ...base, ...options }).map((row) => row.id)

describe('jobs page rows', () => {
  it('groups each array under one row with counts of all its tasks, active work first', () => {
    const rows = arrangeJobs(list, base)
    expect(rows.map((row) => row.id)).toEqual(['25', '22', '21', '30', '10', '9'])
    const sweep = rows[0]
    if (sweep?.kind !== 'array') throw new Error('the array row is missing')
    expect(arrayCountsText(sweep.group.counts)).toBe('运行 1 · 排队 7 · 结束 1')
    expect(arrayTaskTotal(sweep.group.counts)).toBe(9)
    expect(sweep.state).toBe('RUNNING')
  })

  it('opens an array to its tasks in the order chosen', () => {
    expect(ids({ expanded: new Set(['25']) })).toEqual([
      '25',
      '25_[3-9%2]',
      '25_2',
      '25_1',
      '22',
      '21',
      '30',
      '10',
      '9',
    ])
    expect(ids({ expanded: new Set(['10']), sort: 'id' })).toEqual(['21', '22', '25', '9', '10', '10_1', '10_2', '30'])
  })

  it.each<[string, Partial<JobListOptions>, string[]]>([
    ['running only', { stateFilter: 'running' }, ['25', '25_2', '21']],
    ['pending only', { stateFilter: 'pending' }, ['25', '25_[3-9%2]', '22']],
    ['finished only', { stateFilter: 'finished' }, ['25', '25_1', '30', '10', '10_2', '10_1', '9']],
    ['a task by its full id', { search: '10_1' }, ['10', '10_1']],
    ['an array by its id', { search: '#25' }, ['25', '25_[3-9%2]', '25_2', '25_1']],
    ['a name part, any case', { search: ' RAI ' }, ['21']],
    ['a search and a filter together', { search: 'sweep', stateFilter: 'finished' }, ['25', '25_1']],
    ['nothing', { search: 'zzz' }, []],
    ['by state', { sort: 'state' }, ['25', '21', '22', '9', '30', '10']],
  ])('%s', (_, options, expected) => {
    expect(ids(options)).toEqual(expected)
  })

  it('arranges 10,000 jobs into one row per array', () => {
    const many = Array.from({ length: 10000 }, (_, i) =>
      i % 2
        ? job(`${5000 + (i % 40)}_${i}`, 'arr', i % 3 ? 'PENDING' : 'RUNNING')
        : job(`${20000 + i}`, `j${i}`, 'COMPLETED'),
    )
    const rows = arrangeJobs(many, { ...base, search: 'j1' })
    expect(rows.length).toBeGreaterThan(0)
    expect(arrangeJobs(many, base)).toHaveLength(5000 + 20) // 20 arrays of odd numbers
  })
})

describe('task counts', () => {
  it.each<[string, number]>([
    ['1', 1],
    ['[2-5%1]', 4],
    ['[1,3-9:2]', 5],
    ['[7]', 1],
    ['[x]', 1],
  ])('%s', (text, count) => expect(taskCount(text)).toBe(count))
})
