import { beforeEach, describe, expect, it } from 'vitest'
import type { PartitionResource, SubmitJobRequest } from '../bridge/records'
import { fakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { createPageState, type PageState } from './pageState'
import {
  batchFailureSummary,
  batchJobName,
  countText,
  initialPartition,
  initialSubmitForm,
  mergePartitions,
  partitionCPUWarning,
  recomputedTasks,
  submissionRequest,
  submitButtonLabel,
  submitStatusText,
} from './submit'

function row(name: string, stateText: string, extra: Partial<PartitionResource> = {}): PartitionResource {
  return {
    name,
    default: false,
    availability: 'up',
    timeLimit: '1-00:00:00',
    nodes: 1,
    state: stateText,
    cpuAllocated: 0,
    cpuIdle: 4,
    cpuOther: 0,
    cpuTotal: 4,
    ...extra,
  }
}

describe('merged partitions', () => {
  it('adds up the rows of one partition, joins distinct states and puts the default first', () => {
    const merged = mergePartitions([
      row('gpu', 'idle'),
      row('cpu', 'idle', { default: true, cpuIdle: 30, cpuTotal: 32 }),
      row('cpu', 'mixed', { nodes: 2, cpuAllocated: 10, cpuIdle: 6, cpuTotal: 16 }),
      row('cpu', 'idle', { cpuIdle: 4, cpuTotal: 4 }),
      row('debug', 'down'),
    ])
    expect(merged.map((p) => p.name)).toEqual(['cpu', 'debug', 'gpu'])
    expect(merged[0]).toMatchObject({
      default: true,
      nodes: 4,
      cpuAllocated: 10,
      cpuIdle: 40,
      cpuTotal: 52,
      state: 'idle / mixed',
    })
    expect(initialPartition(merged)).toBe('cpu')
    expect(initialPartition(mergePartitions([row('b', 'idle'), row('a', 'idle')]))).toBe('a')
    expect(initialPartition([])).toBe('')
  })

  it('leaves the rows it was given untouched', () => {
    const rows = [row('cpu', 'idle'), row('cpu', 'mixed')]
    mergePartitions(rows)
    expect(rows[0]).toMatchObject({ nodes: 1, state: 'idle' })
  })
})

describe('batch job names', () => {
  it.each([
    ['hello', 0, 'hello-1'],
    ['  hello  ', 9, 'hello-10'],
    ['a'.repeat(70), 0, `${'a'.repeat(62)}-1`],
    ['a'.repeat(70), 99, `${'a'.repeat(60)}-100`],
  ])('%s at %i gives %s', (name, index, expected) => {
    const result = batchJobName(name, index)
    expect(result).toBe(expected)
    expect(result.length).toBeLessThanOrEqual(64)
  })
})

describe('form feedback', () => {
  it('recomputes the task total from nodes and tasks per node; empty or zero counts as 1', () => {
    expect(recomputedTasks({ nodes: 2, tasksPerNode: 56 })).toBe(112)
    expect(recomputedTasks({ nodes: 0, tasksPerNode: 8 })).toBe(8)
    expect(recomputedTasks({ nodes: '', tasksPerNode: 0 })).toBe(1)
  })

  it("sends a count field without a whole number as 0, for the back end to refuse with that field's message", () => {
    const form = { ...initialSubmitForm(), nodes: '', tasksPerNode: 1.5, tasks: 8, cpusPerTask: '  ' }
    const request = submissionRequest('c1', form)
    expect(request).toMatchObject({
      clusterId: 'c1',
      nodes: 0,
      tasksPerNode: 0,
      tasks: 8,
      cpusPerTask: 0,
      jobName: 'hello',
    })
    expect(submissionRequest('c1', { ...form, nodes: -2, tasksPerNode: 20000 })).toMatchObject({
      nodes: -2,
      tasksPerNode: 20000,
    })
  })

  it.each<[number | string | null, string]>([
    [2, '2'],
    [0, '0'],
    ['', '—'],
    [1.5, '—'],
    [null, '—'],
  ])('the summary shows the count %j as %j', (value, text) => {
    expect(countText(value)).toBe(text)
  })

  it.each<[string, number | string, number | string, boolean]>([
    ['56 tasks on 4 CPUs', 56, 1, true],
    ['2 tasks of 2 threads on 4 CPUs', 2, 2, false],
    ['3 tasks of 2 threads on 4 CPUs', 3, 2, true],
    ['an emptied task total', '', 1, false],
  ])("warns about a request above the partition's CPUs: %s", (_name, tasks, cpusPerTask, warns) => {
    const cpu = row('cpu', 'idle', { cpuIdle: 0, cpuAllocated: 4, cpuTotal: 4 })
    expect(partitionCPUWarning({ tasks, cpusPerTask }, cpu)).toBe(
      warns ? '申请的 CPU 超过分区 cpu 的总数 4，作业可能一直排队' : '',
    )
    expect(partitionCPUWarning({ tasks, cpusPerTask }, undefined)).toBe('')
  })

  it.each<[boolean, 'single' | 'batch', string, number, string]>([
    [false, 'single', '/home/u', 0, '请先连接集群'],
    [true, 'single', '', 0, '请选择工作目录'],
    [true, 'single', '/home/u', 0, ''],
    [true, 'batch', '', 0, '请至少选择一个工作目录'],
    [true, 'batch', '', 2, '将按目录顺序串行提交，作业名自动添加编号'],
  ])('status text: connected %s, %s, dir %s, %i batch dirs', (connected, mode, dir, count, expected) => {
    expect(submitStatusText(connected, mode, dir, count)).toBe(expected)
  })

  it.each<['single' | 'batch', { current: number; total: number } | null, string]>([
    ['single', null, '提交到 Slurm'],
    ['batch', null, '批量提交 3 个作业'],
    ['single', { current: 0, total: 0 }, '正在提交…'],
    ['batch', { current: 2, total: 3 }, '正在提交 2/3…'],
  ])('submit button in %s mode while %j runs: %s', (mode, running, label) => {
    expect(submitButtonLabel(mode, running, 3)).toBe(label)
  })

  it('summarises batch failures, at most three', () => {
    const failures = [1, 2, 3, 4].map((i) => ({ jobName: `hello-${i}`, message: `坏${i}` }))
    expect(batchFailureSummary(1, failures.slice(0, 2))).toBe(
      '批量提交完成：成功 1 个，失败 2 个。hello-1：坏1；hello-2：坏2',
    )
    expect(batchFailureSummary(0, failures)).toBe(
      '批量提交完成：成功 0 个，失败 4 个。hello-1：坏1；hello-2：坏2；hello-3：坏3；其余失败项已省略',
    )
  })
})

describe('batch submission', () => {
  let backend: FakeBridge
  let page: PageState
  beforeEach(() => {
    backend = fakeBridge({ ListJobs: () => [] })
    page = createPageState(backend.bridge)
    Object.assign(page.store.state, { connected: true, selectedClusterId: 'c1' })
    page.submit.submit.mode = 'batch'
  })

  it('submits one after another, goes on after failures and keeps the directories', async () => {
    let running = 0
    backend.answers.SubmitJob = async (request) => {
      expect(running).toBe(0)
      running++
      await new Promise((resolve) => setTimeout(resolve, 1))
      running--
      if (request.workDir === '/h/b' || request.workDir === '/h/d') throw new Error(`工作目录无效: ${request.workDir}`)
      return { jobId: request.jobName, remoteDir: '/h/.corvane-client/jobs/x', message: '作业已提交' }
    }
    const { submit, submitJob, submitLabel } = page.submit
    submit.form.jobName = 'hello'
    submit.batchDirs = ['/h/a', '/h/b', '/h/c', '/h/d', '/h/e']

    await submitJob()

    const requests = backend.callsOf('SubmitJob').map(([request]) => request as SubmitJobRequest)
    expect(requests.map((c) => [c.jobName, c.workDir])).toEqual([
      ['hello-1', '/h/a'],
      ['hello-2', '/h/b'],
      ['hello-3', '/h/c'],
      ['hello-4', '/h/d'],
      ['hello-5', '/h/e'],
    ])
    const { state } = page.store
    expect(state.page).toBe('jobs')
    expect(state.errorNotice).toBe(
      '批量提交完成：成功 3 个，失败 2 个。hello-2：工作目录无效: /h/b；hello-4：工作目录无效: /h/d',
    )
    expect(submit.batchDirs).toHaveLength(5)
    expect(submitLabel.value).toBe('批量提交 5 个作业')
  })

  it('refuses an empty batch or a blank name before any call', async () => {
    const { submit, submitJob } = page.submit
    const { state } = page.store
    await submitJob()
    expect(state.errorNotice).toBe('请至少选择一个批量作业工作目录')
    submit.batchDirs = ['/h/a']
    submit.form.jobName = '  '
    await submitJob()
    expect(state.errorNotice).toBe('请输入作业名称')
    expect(backend.calls).toEqual([])
  })
})
