import { beforeEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import type { PartitionResource, SubmitJobRequest } from '../bridge/records'
import { fakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { createPageState, type PageState } from './pageState'
import {
  batchFailureSummary,
  batchJobName,
  countText,
  fitToPartition,
  initialPartition,
  initialSubmitForm,
  mergePartitions,
  partitionCPUWarning,
  recomputedTasks,
  submissionRequest,
  submitButtonLabel,
  submitStatusText,
  unfitRequestQuestion,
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

describe('the field a refusal names', () => {
  let backend: FakeBridge
  let page: PageState
  const refusal = '内存格式无效，例如 4G 或 1024M'
  beforeEach(() => {
    backend = fakeBridge({ ListJobs: () => [] })
    page = createPageState(backend.bridge)
    Object.assign(page.store.state, { connected: true, selectedClusterId: 'c1' })
    const refuse = () => {
      throw new Error(refusal)
    }
    Object.assign(backend.answers, { SubmitJob: refuse, PreviewJobScript: refuse })
    Object.assign(page.submit.submit.form, { workDir: '/h/a', command: 'true', memory: '4GB' })
  })

  it.each([
    ['a single submission', async () => page.submit.submitJob()],
    ['a preview', async () => page.submit.previewScript()],
    [
      'a batch whose every job was refused',
      async () => {
        page.submit.submit.mode = 'batch'
        page.submit.submit.batchDirs = ['/h/a', '/h/b']
        await page.submit.submitJob()
      },
    ],
  ])('%s marks the field with the message, beside the notice; a change of the field clears it', async (_name, run) => {
    const { submit } = page.submit
    await run()
    expect(submit.fieldErrors).toEqual({ memory: refusal })
    expect(page.store.state.errorNotice).toContain(refusal)
    submit.form.command = 'echo other'
    await nextTick()
    expect(submit.fieldErrors).toEqual({ memory: refusal })
    submit.form.memory = '4G'
    await nextTick()
    expect(submit.fieldErrors).toEqual({})
  })

  it('marks nothing for a refusal that names no field, nor when part of a batch went through', async () => {
    const { submit, submitJob } = page.submit
    backend.answers.SubmitJob = () => {
      throw new Error('sbatch: error: Batch job submission failed')
    }
    await submitJob()
    expect(submit.fieldErrors).toEqual({})
    backend.answers.SubmitJob = (request) => {
      if (request.workDir === '/h/b') throw new Error(refusal)
      return { jobId: '1', remoteDir: '/h/x', message: '' }
    }
    submit.mode = 'batch'
    submit.batchDirs = ['/h/a', '/h/b']
    await submitJob()
    expect(submit.fieldErrors).toEqual({})
  })

  it('forgets the mark when the cluster changes', async () => {
    await page.submit.submitJob()
    expect(page.submit.submit.fieldErrors).toEqual({ memory: refusal })
    page.store.clearClusterData('select')
    expect(page.submit.submit.fieldErrors).toEqual({})
  })
})

describe('partition-aware counts', () => {
  // 3 nodes of 4 CPUs, merged from two sinfo rows.
  const [small] = mergePartitions([
    row('small', 'idle', { nodes: 2, cpuTotal: 8 }),
    row('small', 'alloc', { nodes: 1, cpuTotal: 4 }),
  ]) as [PartitionResource]
  const unknown = row('lost', 'down', { nodes: 0, cpuTotal: 0 })

  it.each<
    [
      string,
      [number | string, number | string, number | string, number | string],
      [number | string, number | string, number | string],
      PartitionResource,
    ]
  >([
    ['56 tasks per node cut to the 4 CPUs of a node', [1, 56, 56, 1], [4, 4, 1], small],
    ['the task total follows the cut on 2 nodes', [2, 56, 112, 1], [4, 8, 1], small],
    ['threads above a node cut to it, one task per node', [1, 2, 2, 8], [1, 1, 4], small],
    ['2 tasks of 2 threads fit and stay, the total too', [1, 2, 1, 2], [2, 1, 2], small],
    ['3 tasks of 2 threads become 2', [1, 3, 3, 2], [2, 2, 2], small],
    ['without figures from sinfo nothing changes', [1, 56, 56, 1], [56, 56, 1], unknown],
  ])('%s', (_name, [nodes, tasksPerNode, tasks, cpusPerTask], expected, partition) => {
    const fitted = fitToPartition({ nodes, tasksPerNode, tasks, cpusPerTask }, partition)
    expect([fitted.tasksPerNode, fitted.tasks, fitted.cpusPerTask]).toEqual(expected)
  })

  it.each<[string, [number | string, number | string, number | string], string]>([
    ['4 CPUs per node fit', [3, 2, 2], ''],
    [
      '8 CPUs per node do not',
      [1, 4, 2],
      '每节点申请 8 个 CPU（每节点任务数 × 每任务线程数），超过分区 small 每个节点的 4 个 CPU，作业将一直排队。仍要提交吗？',
    ],
    ['4 nodes of 3', [4, 1, 1], '申请 4 个节点，超过分区 small 的节点数 3，作业将一直排队。仍要提交吗？'],
    ['an emptied field asks nothing (the back end refuses it)', ['', '', 1], ''],
  ])('asks before a request no node holds: %s', (_name, [nodes, tasksPerNode, cpusPerTask], question) => {
    expect(unfitRequestQuestion({ nodes, tasksPerNode, cpusPerTask }, small)).toBe(question)
    expect(unfitRequestQuestion({ nodes, tasksPerNode, cpusPerTask }, unknown)).toBe('')
  })
})

describe('submitting against the partition', () => {
  let backend: FakeBridge
  let page: PageState
  beforeEach(async () => {
    backend = fakeBridge({
      ListJobs: () => [],
      GetClusterResources: () => ({
        available: true,
        message: '',
        partitions: [
          row('small', 'idle', { default: true, nodes: 2, cpuTotal: 8 }),
          row('big', 'idle', { nodes: 1, cpuTotal: 64 }),
        ],
      }),
      SubmitJob: () => ({ jobId: '77', remoteDir: '/h/.corvane-client/jobs/x', message: '作业已提交' }),
      PreviewJobScript: () => '#!/bin/bash\n#SBATCH --array=1-3\n',
    })
    page = createPageState(backend.bridge)
    Object.assign(page.store.state, { connected: true, selectedClusterId: 'c1' })
    page.submit.submit.form.workDir = '/h/run'
    page.submit.submit.form.command = 'srun ./a'
    await page.submit.loadPartitions()
    await nextTick()
  })

  it('starts within a node of the default partition and keeps counts that fit another', async () => {
    const { form } = page.submit.submit
    expect(form.partition).toBe('small')
    expect([form.tasksPerNode, form.tasks, form.cpusPerTask]).toEqual([4, 4, 1])
    form.partition = 'big'
    await nextTick()
    expect([form.tasksPerNode, form.tasks, form.cpusPerTask]).toEqual([4, 4, 1])
    form.tasksPerNode = 32
    form.tasks = 32
    form.partition = 'small'
    await nextTick()
    expect([form.tasksPerNode, form.tasks, form.cpusPerTask]).toEqual([4, 4, 1])
  })

  it('asks before sending a request no node holds, and sends it only when confirmed', async () => {
    const { submit, submitJob, confirmUnfit, dismissUnfit } = page.submit
    submit.form.cpusPerTask = 2
    submit.form.tasksPerNode = 4
    await submitJob()
    expect(submit.unfitQuestion).toContain('每节点申请 8 个 CPU')
    expect(backend.callsOf('SubmitJob')).toEqual([])
    dismissUnfit()
    expect(submit.unfitQuestion).toBe('')
    expect(backend.callsOf('SubmitJob')).toEqual([])

    await submitJob()
    await confirmUnfit()
    expect(submit.unfitQuestion).toBe('')
    const sent = backend.callsOf('SubmitJob').map(([request]) => request as SubmitJobRequest)
    expect(sent.map((r) => [r.tasksPerNode, r.cpusPerTask])).toEqual([[4, 2]])

    submit.form.cpusPerTask = 1
    await submitJob()
    expect(submit.unfitQuestion).toBe('')
    expect(backend.callsOf('SubmitJob')).toHaveLength(2)
  })

  it('previews what the submission would send: the same request, the first directory of a batch', async () => {
    const { submit, previewScript, closePreview } = page.submit
    Object.assign(submit.form, { array: '1-3', dependency: 'afterok:12' })
    await previewScript()
    expect(submit.preview).toBe('#!/bin/bash\n#SBATCH --array=1-3\n')
    expect(backend.callsOf('PreviewJobScript')).toEqual([[submissionRequest('c1', submit.form)]])
    closePreview()
    expect(submit.preview).toBeNull()

    submit.mode = 'batch'
    submit.batchDirs = ['/h/b1', '/h/b2']
    await previewScript()
    expect(backend.callsOf('PreviewJobScript')[1]).toEqual([
      { ...submissionRequest('c1', submit.form), jobName: 'hello-1', workDir: '/h/b1' },
    ])

    closePreview()
    backend.answers.PreviewJobScript = () => {
      throw new Error('作业数组格式无效，例如 1-100%10、1,3,5-7 或 0-15:4')
    }
    await previewScript()
    expect(submit.preview).toBeNull()
    expect(page.store.state.errorNotice).toBe('作业数组格式无效，例如 1-100%10、1,3,5-7 或 0-15:4')
    expect(submit.previewing).toBe(false)
  })
})
