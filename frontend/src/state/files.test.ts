import { beforeEach, describe, expect, it } from 'vitest'
import { isReactive } from 'vue'
import type { FileListResult } from '../bridge/records'
import { fakeBridge, pending, settle, type FakeBridge } from '../testing/fakeBridge'
import { fileEntry, fileListing, progressEvent } from '../testing/fileFixtures'
import { BLOCKED_DOWNLOAD, BLOCKED_LINK } from './files'
import { createPageState, type PageState } from './pageState'
import { leaveClusterCases } from '../testing/leaveCluster'
import { profileA as a, profileB as b } from '../testing/profiles'

const home = fileListing('/home/u', [
  fileEntry('/home/u/data', 'dir'),
  fileEntry('/home/u/.cache', 'dir'),
  fileEntry('/home/u/etc', 'outsideLink'),
  fileEntry('/home/u/.bashrc'),
  fileEntry('/home/u/notes.txt'),
])
const data = fileListing('/home/u/data', [fileEntry('/home/u/data/raw', 'dir')])

// Two connected profiles, A selected; ListFiles answers from `tree` per cluster.
let backend: FakeBridge
let page: PageState
let tree: Record<string, Record<string, FileListResult>>
beforeEach(() => {
  tree = { a: { '': home, '/home/u': home, '/home/u/data': data }, b: { '': fileListing('/home/u') } }
  backend = fakeBridge({
    IsConnected: () => true,
    ListFiles: (clusterId, path) => {
      const listing = tree[clusterId]?.[path]
      if (!listing) throw new Error('读取目录失败: no such file')
      return listing
    },
  })
  page = createPageState(backend.bridge)
  Object.assign(page.store.state, { clusters: [a, b], selectedClusterId: 'a', connected: true })
})

const shownPath = () => page.files.files.listing?.path
const notices = () => [page.store.state.successNotice, page.store.state.errorNotice]

describe('the listing', () => {
  it('switching to the page loads the home, then the directory shown last', async () => {
    await page.store.switchPage('files')
    expect(shownPath()).toBe('/home/u')
    await page.files.loadDirectory('/home/u/data')
    await page.store.switchPage('display')
    await page.store.switchPage('files')
    expect(backend.callsOf('ListFiles')).toEqual([
      ['a', ''],
      ['a', '/home/u/data'],
      ['a', '/home/u/data'],
    ])
    expect(shownPath()).toBe('/home/u/data')
  })

  it('another cluster starts again at its own home', async () => {
    await page.files.loadDirectory('/home/u/data')
    page.store.state.page = 'files'
    await page.connection.selectCluster('b')
    expect(backend.callsOf('ListFiles').at(-1)).toEqual(['b', ''])
    expect(page.files.files.listing).toEqual(tree.b![''])
  })

  it('the hidden-files switch shows dot names without asking the back end again', async () => {
    await page.files.loadDirectory('')
    const names = () => page.files.entries.value.map((entry) => entry.name)
    expect(names()).toEqual(['data', 'etc', 'notes.txt'])
    page.files.files.showHidden = true
    expect(names()).toEqual(['data', '.cache', 'etc', '.bashrc', 'notes.txt'])
    expect(backend.callsOf('ListFiles')).toHaveLength(1)
  })

  it('the sort stays from one directory to the next; the filter stays only for the same directory', async () => {
    await page.files.loadDirectory('')
    const names = () => page.files.entries.value.map((entry) => entry.name)
    page.files.sortBy('name')
    expect(names()).toEqual(['data', 'notes.txt', 'etc'])
    page.files.files.filter = 'A'
    expect(names()).toEqual(['data'])
    expect(page.files.entryCount.value).toBe(3)
    // Read again after a change: the filter stays.
    await page.files.loadDirectory('/home/u')
    expect(page.files.files.filter).toBe('A')
    await page.files.loadDirectory('/home/u/data')
    expect(page.files.files.filter).toBe('')
    expect(page.files.files.sort).toEqual({ key: 'name', descending: true })
    // The listing is kept as it came, not made reactive entry by entry.
    expect(isReactive(page.files.files.listing)).toBe(false)
    expect(page.files.files.listing).toBe(data)
  })

  it('a failed load keeps the directory shown and says why', async () => {
    await page.files.loadDirectory('/home/u/data')
    await page.files.loadDirectory('/home/u/gone')
    expect(shownPath()).toBe('/home/u/data')
    expect(notices()).toEqual(['', '读取目录失败: no such file'])
  })

  it('a first listing that fails can be read again', async () => {
    delete tree.a!['']
    await page.store.switchPage('files')
    expect(page.files.files).toMatchObject({ listing: null, firstLoadFailed: true })
    expect(notices()).toEqual(['', '读取目录失败: no such file'])
    tree.a![''] = home
    await page.files.loadShownDirectory()
    expect(page.files.files).toMatchObject({ listing: home, firstLoadFailed: false })
  })

  it.each(leaveClusterCases(() => backend))('a listing that comes after %s is dropped', async (_name, leave) => {
    await page.files.loadDirectory('')
    const late = pending<FileListResult>()
    backend.answers.ListFiles = () => late.promise
    const loading = page.files.loadDirectory('/home/u/data')
    await settle()
    await leave(page)
    late.resolve(data)
    await loading
    expect(page.files.files).toMatchObject({ listing: null, firstLoadFailed: false })
    expect(page.files.listLoading()).toBe(false)
  })
})

describe('opening an entry', () => {
  it.each([
    ['a directory is listed', fileEntry('/home/u/data', 'dir'), [['a', '/home/u/data']], ''],
    [
      'a link to a directory inside the home is listed',
      fileEntry('/home/u/link', 'dirLink'),
      [['a', '/home/u/link']],
      '',
    ],
    ['a file does nothing', fileEntry('/home/u/notes.txt'), [], ''],
    ['a link leading out of the home is refused', fileEntry('/home/u/etc', 'outsideLink'), [], BLOCKED_LINK],
  ])('%s', async (_name, entry, calls, error) => {
    backend.answers.ListFiles = () => data
    page.files.openEntry(entry)
    await settle()
    expect(backend.callsOf('ListFiles')).toEqual(calls)
    expect(page.store.state.errorNotice).toBe(error)
  })
})

describe('a new directory', () => {
  beforeEach(async () => {
    await page.files.loadDirectory('/home/u/data')
    page.files.toggleNewDirectory()
  })

  it('is created in the directory shown, which is then listed again', async () => {
    backend.answers.CreateDirectory = () => null
    page.files.files.newDirName = ' run 1 '
    await page.files.createDirectory()
    expect(backend.callsOf('CreateDirectory')).toEqual([['a', '/home/u/data', ' run 1 ']])
    expect([page.files.files.newDirShown, page.files.files.newDirName]).toEqual([false, ''])
    expect(notices()).toEqual(['目录已创建', ''])
    expect(backend.callsOf('ListFiles').at(-1)).toEqual(['a', '/home/u/data'])
  })

  it('a blank name asks nothing; a refused name stays in the row', async () => {
    page.files.files.newDirName = '   '
    await page.files.createDirectory()
    expect(backend.callsOf('CreateDirectory')).toEqual([])
    backend.answers.CreateDirectory = () => {
      throw new Error('目录名称无效')
    }
    page.files.files.newDirName = 'a/b'
    await page.files.createDirectory()
    expect([page.files.files.newDirShown, page.files.files.newDirName]).toEqual([true, 'a/b'])
    expect(notices()).toEqual(['', '目录名称无效'])
  })
})

describe('deleting', () => {
  const notes = fileEntry('/home/u/data/notes.txt')

  it('deletes the confirmed entry and lists the directory that showed it', async () => {
    await page.files.loadDirectory('/home/u/data')
    backend.answers.DeleteRemoteEntry = () => null
    page.files.askToDelete(notes)
    await page.files.confirmDelete()
    expect(backend.callsOf('DeleteRemoteEntry')).toEqual([['a', '/home/u/data/notes.txt']])
    expect([page.files.files.deleteTarget, page.files.files.deleting]).toEqual([null, false])
    expect(notices()).toEqual(['已永久删除：notes.txt', ''])
    expect(backend.callsOf('ListFiles').at(-1)).toEqual(['a', '/home/u/data'])
  })

  it('the dialog cannot be dismissed while the delete runs; a failure is shown and nothing is listed again', async () => {
    await page.files.loadDirectory('/home/u/data')
    const answer = pending<null>()
    backend.answers.DeleteRemoteEntry = () => answer.promise
    page.files.askToDelete(notes)
    const deleting = page.files.confirmDelete()
    page.files.dismissDelete()
    expect(page.files.files.deleteTarget?.entry).toEqual(notes)
    answer.reject(new Error('永久删除失败: permission denied'))
    await deleting
    expect(page.files.files.deleteTarget).toBeNull()
    expect(notices()).toEqual(['', '永久删除失败: permission denied'])
    expect(backend.callsOf('ListFiles')).toHaveLength(1)
  })
})

describe('uploads and downloads', () => {
  beforeEach(() => page.files.loadDirectory('/home/u/data'))

  it.each([
    [
      'an upload',
      (p: PageState) => p.files.startUpload(),
      'StartUpload',
      ['a', '/home/u/data'],
      '已开始上传，可继续使用 Shell 和作业页面',
    ],
    [
      'a download',
      (p: PageState) => p.files.startDownload(fileEntry('/home/u/data/x.bin')),
      'StartDownload',
      ['a', '/home/u/data/x.bin'],
      '已开始下载，可继续使用其他功能',
    ],
  ] as const)(
    '%s that starts says so; one the user cancelled says nothing',
    async (_name, start, operation, args, started) => {
      backend.answers[operation] = () => '0123456789abcdef'
      await start(page)
      expect(notices()).toEqual([started, ''])
      page.store.state.successNotice = ''
      backend.answers[operation] = () => ''
      await start(page)
      expect(notices()).toEqual(['', ''])
      expect(backend.callsOf(operation)).toEqual([args, args])
    },
  )

  it.each([
    ['an upload', (p: PageState) => p.files.startUpload(), 'StartUpload', 'completed', '上传完成', ''],
    [
      'a download',
      (p: PageState) => p.files.startDownload(fileEntry('/home/u/data/x.bin')),
      'StartDownload',
      'completed',
      '下载完成',
      '',
    ],
    [
      'a download',
      (p: PageState) => p.files.startDownload(fileEntry('/home/u/data/x.bin')),
      'StartDownload',
      'failed',
      '',
      '下载失败',
    ],
  ] as const)(
    '%s whose final event (%s) comes before its start call answers keeps that notice',
    async (_name, start, operation, status, success, error) => {
      page.store.state.page = 'files'
      backend.answers[operation] = () => {
        page.transfers.handleTransferEvent(progressEvent('t9', status, { message: success || error }))
        return 't9'
      }
      await start(page)
      expect(notices()).toEqual([success, error])
    },
  )

  it('folders and ticked rows go as many; the ticks go with the directory', async () => {
    backend.answers.StartDownloadMany = () => 't1'
    backend.answers.StartUploadMany = () => ''
    await page.files.startDownload(fileEntry('/home/u/data/raw', 'dir'))
    const raw = fileEntry('/home/u/data/raw', 'dir')
    const file = fileEntry('/home/u/data/x.bin')
    page.files.toggleSelected(raw)
    page.files.toggleSelected(file)
    page.files.toggleSelected(raw)
    page.files.toggleSelected(raw)
    await page.files.downloadSelected()
    await page.files.startUploadMany()
    expect(backend.callsOf('StartDownloadMany')).toEqual([
      ['a', ['/home/u/data/raw']],
      ['a', ['/home/u/data/x.bin', '/home/u/data/raw']],
    ])
    expect(backend.callsOf('StartUploadMany')).toEqual([['a', '/home/u/data', null]])
    await page.files.loadDirectory('/home/u/data')
    expect(page.files.files.selected.size).toBe(2)
    await page.files.loadDirectory('/home/u')
    expect(page.files.files.selected.size).toBe(0)
    await page.files.downloadSelected()
    expect(backend.callsOf('StartDownloadMany')).toHaveLength(2)
  })

  it('a file behind a link out of the home is not downloaded', async () => {
    await page.files.startDownload(fileEntry('/home/u/data/passwd', 'outsideLink'))
    expect(backend.callsOf('StartDownload')).toEqual([])
    expect(notices()).toEqual(['', BLOCKED_DOWNLOAD])
  })
})

describe('while a transfer runs', () => {
  const notes = fileEntry('/home/u/notes.txt')
  const tryAll = async (p: PageState) => {
    await p.files.startUpload()
    await p.files.startDownload(notes)
    p.files.askToDelete(notes)
    p.moveEntry.startMove(notes)
    await settle()
  }

  it('moves and deletes wait until it has ended; uploads and downloads join the queue; opening goes on', async () => {
    backend.answers.StartUpload = () => 'up'
    backend.answers.StartDownload = () => 'down'
    page.store.state.page = 'files'
    await page.files.loadDirectory('')
    page.transfers.handleTransferEvent(progressEvent('t1', 'queued'))
    await tryAll(page)
    page.files.openEntry(fileEntry('/home/u/data', 'dir'))
    await settle()
    expect(backend.calls.map(([name]) => name)).toEqual(['ListFiles', 'StartUpload', 'StartDownload', 'ListFiles'])
    expect([page.files.files.deleteTarget, page.moveEntry.move.source]).toEqual([null, null])

    page.transfers.handleTransferEvent(progressEvent('t1', 'cancelled'))
    await tryAll(page)
    expect(backend.calls.map(([name]) => name).slice(4)).toEqual(['StartUpload', 'StartDownload', 'ListFiles'])
    expect(page.files.files.deleteTarget?.entry).toEqual(notes)
  })

  it.each([
    ['files', true],
    ['jobs', false],
  ] as const)('a completed transfer lists the directory again when the %s page is shown: %s', async (key, reloads) => {
    await page.files.loadDirectory('/home/u/data')
    page.store.state.page = key
    page.transfers.handleTransferEvent(progressEvent('t1', 'completed'))
    await settle()
    expect(backend.callsOf('ListFiles')).toHaveLength(reloads ? 2 : 1)
    expect(shownPath()).toBe('/home/u/data')
  })
})

describe('names that are not UTF-8', () => {
  // "d\xFF" and the real "d\u{FFFD}" look the same; so do "x\xFFy.txt" and "x\u{FFFD}y.txt".
  const shownDir = '/home/u/d\u{FFFD}'
  const exactDir = '/home/u/d\u0000ff'
  const exactFile = `${exactDir}/x\u0000ffy.txt`
  const bad = fileEntry(`${shownDir}/x\u{FFFD}y.txt`, 'file', exactFile)
  const real = fileEntry(`${shownDir}/x\u{FFFD}y.txt`)
  const badDir = fileListing(shownDir, [bad, real], exactDir)

  beforeEach(async () => {
    tree.a![''] = fileListing('/home/u', [fileEntry(shownDir, 'dir', exactDir), fileEntry(shownDir, 'dir')])
    tree.a![exactDir] = badDir
    await page.files.loadDirectory('')
    page.files.openEntry(page.files.files.listing!.entries[0]!)
    await settle()
  })

  it('every operation names the entry and the directory by their exact paths', async () => {
    Object.assign(backend.answers, {
      CreateDirectory: () => null,
      StartUpload: () => 't1',
      StartDownload: () => 't2',
      DeleteRemoteEntry: () => null,
    })
    expect(backend.callsOf('ListFiles').at(-1)).toEqual(['a', exactDir])
    page.files.files.newDirName = 'made'
    await page.files.createDirectory()
    await page.files.startUpload()
    await page.files.startDownload(bad)
    page.files.askToDelete(bad)
    await page.files.confirmDelete()
    expect([
      backend.callsOf('CreateDirectory'),
      backend.callsOf('StartUpload'),
      backend.callsOf('StartDownload'),
      backend.callsOf('DeleteRemoteEntry'),
    ]).toEqual([[['a', exactDir, 'made']], [['a', exactDir]], [['a', exactFile]], [['a', exactFile]]])
    expect(backend.callsOf('ListFiles').slice(-2)).toEqual([
      ['a', exactDir],
      ['a', exactDir],
    ])
    await page.store.switchPage('display')
    await page.store.switchPage('files')
    expect(backend.callsOf('ListFiles').at(-1)).toEqual(['a', exactDir])
  })

  it('a move goes by exact paths, and a look-alike directory is not taken for the moved one', async () => {
    backend.answers.MoveRemoteEntry = () => `${shownDir}/d\u{FFFD}`
    // The real "d\u{FFFD}" into "d\xFF": the same path on screen, yet not into itself.
    page.moveEntry.startMove(fileEntry(shownDir, 'dir'))
    await settle()
    await page.moveEntry.loadTarget(exactDir)
    expect(page.moveEntry.canConfirm.value).toBe(true)
    await page.moveEntry.confirmMove()
    expect(backend.callsOf('MoveRemoteEntry')).toEqual([['a', shownDir, exactDir]])
    expect(backend.callsOf('ListFiles').at(-1)).toEqual(['a', exactDir])
  })
})
