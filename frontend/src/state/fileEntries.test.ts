import { describe, expect, it } from 'vitest'
import type { FileEntry } from '../bridge/records'
import { fileEntry } from '../testing/fileFixtures'
import { canMoveInto, moveTargetBlock, parentDirectory } from './fileEntries'

describe('parentDirectory', () => {
  it.each([
    ['/home/u/a', '/home/u'],
    ['/home/u/a/', '/home/u'],
    ['/home/u/a//', '/home/u'],
    ['/home', '/'],
    ['/', '/'],
    ['name', '/'],
  ])('of %s is %s', (path, parent) => {
    expect(parentDirectory(path)).toBe(parent)
  })
})

describe('where a moved entry may go', () => {
  const data = fileEntry('/home/u/data', 'dir')
  // target directory, moved entry, whether "移动到当前目录" is allowed
  it.each<[string, FileEntry, boolean]>([
    ['/home/u/data', data, false],
    ['/home/u/data/raw', data, false],
    ['/home/u/data/raw/2024', data, false],
    ['/home/u/data-old', data, true],
    ['/home/u/dat', data, true],
    ['/home/u', data, false],
    ['/home/u/other', data, true],
    ['/home/u/data/', fileEntry('/home/u/data/', 'dir'), false],
    ['/home/u/data/sub', fileEntry('/home/u/data/', 'dir'), false],
    ['/home/u/data', fileEntry('/home/u/data/notes.txt'), false],
    ['/home/u/data/raw', fileEntry('/home/u/data/notes.txt'), true],
    ['/home/u/data', fileEntry('/home/u/link', 'dirLink'), true],
    ['/home/u/link/sub', fileEntry('/home/u/link', 'dirLink'), true],
    ['/home/u', fileEntry('/home/u/link', 'dirLink'), false],
    ['/', fileEntry('/top', 'dir'), false],
  ])('into %s: %o → %s', (target, moved, allowed) => {
    expect(canMoveInto(target, moved)).toBe(allowed)
  })

  it.each<[FileEntry, FileEntry, string]>([
    [fileEntry('/home/u/data/raw', 'dir'), data, '不能移动到自身内部'],
    [fileEntry('/home/u/data-old', 'dir'), data, ''],
    [fileEntry('/home/u/etc', 'outsideLink'), data, '目录范围之外'],
    [fileEntry('/home/u/data/etc', 'outsideLink'), data, '目录范围之外'],
    [fileEntry('/home/u/link', 'dirLink'), fileEntry('/home/u/link', 'dirLink'), ''],
  ])('the button of %o for %o reads %j', (directory, moved, block) => {
    expect(moveTargetBlock(directory, moved)).toBe(block)
  })
})
