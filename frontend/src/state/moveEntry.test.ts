import { beforeEach, describe, expect, it } from 'vitest'
import { isReactive } from 'vue'
import type { FileListResult } from '../bridge/records'
import { fakeBridge, pending, settle, type FakeBridge } from '../testing/fakeBridge'
import { fileEntry, fileListing } from '../testing/fileFixtures'
import { createPageState, type PageState } from './pageState'
import { profileA as a, profileB as b } from '../testing/profiles'

const data = fileEntry('/home/u/data', 'dir')
const listings: Record<string, FileListResult> = {
  '': fileListing('/home/u', [data, fileEntry('/home/u/out', 'dir')]),
  '/home/u/out': fileListing('/home/u/out'),
  '/home/u/data': fileListing('/home/u/data', [fileEntry('/home/u/data/raw', 'dir')]),
}

let backend: FakeBridge
let page: PageState
beforeEach(async () => {
  backend = fakeBridge({
    IsConnected: () => true,
    ListFiles: (_id, path) => {
      const listing = listings[path]
      if (!listing) throw new Error('读取目录失败: no such file')
      return listing
    },
  })
  page = createPageState(backend.bridge)
  Object.assign(page.store.state, { clusters: [a, b], selectedClusterId: 'a', connected: true })
  await page.files.loadDirectory('')
})

const move = () => page.moveEntry.move
const targetPath = () => move().target?.path ?? null
const notices = () => [page.store.state.successNotice, page.store.state.errorNotice]

describe('choosing the target', () => {
  it('starts at the home, open while the home loads', async () => {
    const home = pending<FileListResult>()
    backend.answers.ListFiles = () => home.promise
    page.moveEntry.startMove(data)
    expect([page.moveEntry.open.value, move().target]).toEqual([true, null])
    home.resolve(listings['']!)
    await settle()
    expect(targetPath()).toBe('/home/u')
    expect(backend.callsOf('ListFiles').at(-1)).toEqual(['a', ''])
    // Kept as it came: a target may hold 100,000 entries.
    expect(isReactive(move().target)).toBe(false)
  })

  it.each([
    ['the home itself, the parent of the moved folder', '', false],
    ['a directory beside it', '/home/u/out', true],
    ['the moved folder itself', '/home/u/data', false],
  ])('confirming into %s allowed: %s', async (_name, path, allowed) => {
    page.moveEntry.startMove(data)
    await settle()
    await page.moveEntry.loadTarget(path)
    expect(page.moveEntry.canConfirm.value).toBe(allowed)
    backend.answers.MoveRemoteEntry = () => '/x'
    await page.moveEntry.confirmMove()
    expect(backend.callsOf('MoveRemoteEntry')).toHaveLength(allowed ? 1 : 0)
  })

  it('a first listing that fails ends the move; a later one keeps the dialog at its directory', async () => {
    backend.answers.ListFiles = () => {
      throw new Error('请先连接集群')
    }
    page.moveEntry.startMove(data)
    await settle()
    expect([page.moveEntry.open.value, move().source]).toEqual([false, null])
    expect(notices()).toEqual(['', '请先连接集群'])

    backend.answers.ListFiles = (_id, path) => listings[path]!
    page.moveEntry.startMove(data)
    await settle()
    backend.answers.ListFiles = () => {
      throw new Error('读取目录失败: permission denied')
    }
    await page.moveEntry.loadTarget('/home/u/out')
    expect([page.moveEntry.open.value, targetPath()]).toEqual([true, '/home/u'])
  })

  it('the failure of a move that was closed does not end the next one', async () => {
    const first = pending<FileListResult>()
    backend.answers.ListFiles = () => first.promise
    page.moveEntry.startMove(data)
    page.moveEntry.endMove()
    const second = pending<FileListResult>()
    backend.answers.ListFiles = () => second.promise
    page.moveEntry.startMove(data)
    first.reject(new Error('读取目录失败: timeout'))
    await settle()
    expect(page.moveEntry.open.value).toBe(true)
    second.resolve(listings['']!)
    await settle()
    expect([targetPath(), notices()]).toEqual(['/home/u', ['', '']])
  })

  it('a closed dialog stays closed when its listing comes', async () => {
    const late = pending<FileListResult>()
    backend.answers.ListFiles = () => late.promise
    page.moveEntry.startMove(data)
    page.moveEntry.endMove()
    late.resolve(listings['']!)
    await settle()
    expect([page.moveEntry.open.value, move().target]).toEqual([false, null])
  })

  it('selecting another cluster ends the move', async () => {
    page.moveEntry.startMove(data)
    await settle()
    await page.connection.selectCluster('b')
    expect([page.moveEntry.open.value, move().source]).toEqual([false, null])
  })
})

describe('moving', () => {
  beforeEach(async () => {
    await page.files.loadDirectory('/home/u/data')
    page.moveEntry.startMove(fileEntry('/home/u/data/raw', 'dir'))
    await settle()
    await page.moveEntry.loadTarget('/home/u/out')
  })

  it('moves the entry, says where to, and lists the directory the page showed', async () => {
    backend.answers.MoveRemoteEntry = () => '/home/u/out/raw'
    await page.moveEntry.confirmMove()
    expect(backend.callsOf('MoveRemoteEntry')).toEqual([['a', '/home/u/data/raw', '/home/u/out']])
    expect(notices()).toEqual(['已移动“raw”到 /home/u/out/raw', ''])
    expect([page.moveEntry.open.value, move().moving]).toEqual([false, false])
    expect(backend.callsOf('ListFiles').at(-1)).toEqual(['a', '/home/u/data'])
  })

  it('cannot be closed while it runs; a refusal keeps the dialog', async () => {
    const answer = pending<string>()
    backend.answers.MoveRemoteEntry = () => answer.promise
    const moving = page.moveEntry.confirmMove()
    page.moveEntry.endMove()
    expect([page.moveEntry.open.value, page.moveEntry.canConfirm.value]).toEqual([true, false])
    answer.reject(new Error('目标目录中已存在同名文件或文件夹，客户端不会覆盖'))
    await moving
    expect([page.moveEntry.open.value, targetPath(), move().moving]).toEqual([true, '/home/u/out', false])
    expect(notices()).toEqual(['', '目标目录中已存在同名文件或文件夹，客户端不会覆盖'])
  })
})
