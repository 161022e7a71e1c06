// Listings and transfer events for the file page's unit tests.
import type { FileEntry, FileListResult, TransferProgress } from '../bridge/records'

export type EntryKind = 'dir' | 'file' | 'dirLink' | 'outsideLink'

export function fileEntry(path: string, kind: EntryKind = 'file'): FileEntry {
  return {
    name: path.slice(path.lastIndexOf('/') + 1),
    path,
    size: kind === 'file' ? 2048 : 4096,
    mode: kind === 'dir' ? 'drwxr-xr-x' : '-rw-r--r--',
    modifiedAt: '2024-05-03T10:20:30+08:00',
    isDir: kind === 'dir' || kind === 'dirLink',
    isSymlink: kind === 'dirLink' || kind === 'outsideLink',
    canOpen: kind !== 'outsideLink',
  }
}

/** A listing of `path` under the home "/home/u" with the given entries. */
export function fileListing(path: string, entries: FileEntry[] = []): FileListResult {
  const home = '/home/u'
  const parent = path === home ? '' : path.slice(0, path.lastIndexOf('/')) || '/'
  return { home, path, parent, entries }
}

export function progressEvent(id: string, status: TransferProgress['status'], extra: Partial<TransferProgress> = {}): TransferProgress {
  return {
    id,
    clusterId: 'a',
    direction: 'download',
    fileName: 'result.dat',
    transferred: 512,
    total: 1024,
    percent: 50,
    bytesPerSec: 2048,
    status,
    message: status === 'running' ? '传输中' : `${status} message`,
    ...extra,
  }
}
