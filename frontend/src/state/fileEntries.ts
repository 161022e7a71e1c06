// Rules about remote entries that the file page and the directory pickers
// share: hidden names, icons and kinds, parents, and where an entry may move.
// Paths are compared by their exact forms (`rawPath`, records.ts).
import type { Component } from 'vue'
import { File, FileSymlink, Folder, FolderSymlink } from 'lucide-vue-next'
import type { FileEntry, FileListResult } from '../bridge/records'

/** A hidden entry, shown only when hidden files are: its name begins with ".". */
export function isHiddenEntry(entry: FileEntry): boolean {
  return entry.name.startsWith('.')
}

/** The subdirectories a picker offers; links leading out of the home show as out of range. */
export function pickerDirectories(listing: FileListResult | null): FileEntry[] {
  return (listing?.entries ?? []).filter((entry) => entry.isDir || (entry.isSymlink && !entry.canOpen))
}

export function entryIcon(entry: FileEntry): Component {
  if (entry.isDir) return entry.isSymlink ? FolderSymlink : Folder
  return entry.isSymlink ? FileSymlink : File
}

/** What the user is told an entry is: a link, a folder or a file. */
export function entryKind(entry: FileEntry): string {
  if (entry.isSymlink) return '软链接'
  return entry.isDir ? '文件夹' : '文件'
}

/** A real directory, not a link to one: only such an entry has an inside. */
export function isRealDirectory(entry: FileEntry): boolean {
  return entry.isDir && !entry.isSymlink
}

function withoutTrailingSlashes(path: string): string {
  return path.replace(/\/+$/, '')
}

/** The directory that holds `path`; "/" for a top-level entry. */
export function parentDirectory(path: string): string {
  const trimmed = withoutTrailingSlashes(path)
  const slash = trimmed.lastIndexOf('/')
  return slash > 0 ? trimmed.slice(0, slash) : '/'
}

/** Whether `target` is the moved directory itself or lies below it. */
export function isInsideMovedEntry(target: string, moved: FileEntry): boolean {
  if (!isRealDirectory(moved)) return false
  const base = withoutTrailingSlashes(moved.rawPath)
  return target === base || target.startsWith(`${base}/`)
}

/** Why a picker cannot open a subdirectory; empty when it can. */
export function directoryBlock(directory: FileEntry): string {
  return directory.canOpen ? '' : '目录范围之外'
}

/** Why a subdirectory cannot be chosen as a move target; empty when it can. */
export function moveTargetBlock(directory: FileEntry, moved: FileEntry): string {
  const block = directoryBlock(directory)
  if (block) return block
  return isInsideMovedEntry(directory.rawPath, moved) ? '不能移动到自身内部' : ''
}

/** Whether the moved entry may go into `target`: not into itself, not where it already lies. */
export function canMoveInto(target: string, moved: FileEntry): boolean {
  return !isInsideMovedEntry(target, moved) && target !== parentDirectory(moved.rawPath)
}
