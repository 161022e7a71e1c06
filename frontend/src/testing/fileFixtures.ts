// Listings and transfer events for the file page's unit tests.
import type { FileEntry, FileListResult, TransferProgress } from '../bridge/records'

export type EntryKind = 'dir' | 'file' | 'dirLink' | 'outsideLink'

/** An entry of `path`; `rawPath` is the exact form when the name is not UTF-8 (`path` then shows it). */
export function fileEntry(path: string, kind: EntryKind = 'file', rawPath = path): FileEntry {
  return {
    name: path.slice(path.lastIndexOf('/') + 1),
    path,
    rawPath,
    size: kind === 'file' ? 2048 : 4096,
    mode: kind === 'dir' ? 'drwxr-xr-x' : '-rw-r--r--',
    modifiedAt: '2024-05-03T10:20:30+08:00',
    isDir: kind === 'dir' || kind === 'dirLink',
    isSymlink: kind === 'dirLink' || kind === 'outsideLink',
    canOpen: kind !== 'outsideLink',
  }
}

/** A listing of `path` under the home "/home/u" with the given entries. */
export function fileListing(path: string, entries: FileEntry[] = [], rawPath = path): FileListResult {
  const home = '/home/u'
  const parentOf = (p: string) => (p === home ? '' : p.slice(0, p.lastIndexOf('/')) || '/')
  return { home, path, rawPath, parent: parentOf(path), rawParent: parentOf(rawPath), entries }
}

export function progressEvent(
  id: string,
  status: TransferProgress['status'],
  extra: Partial<TransferProgress> = {},
): TransferProgress {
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
    verified: null,
    filesTotal: 1,
    filesDone: status === 'completed' ? 1 : 0,
    currentPath: '/home/alice/result.dat',
    ...extra,
  }
}
