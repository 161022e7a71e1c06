import { describe, expect, it } from 'vitest'
import type { FileEntry } from '../bridge/records'
import { fileEntry } from '../testing/fileFixtures'
import { type FileArrangement, type FileSort, NAME_ORDER, arrangeEntries, nextSort, unfilteredCount } from './fileView'

// A listing as ListFiles sorts it: directories first, then by lower-cased name.
function entry(name: string, kind: 'dir' | 'file', size: number, modifiedAt: string): FileEntry {
  return { ...fileEntry(`/h/${name}`, kind), size, modifiedAt }
}
const listing = [
  entry('.git', 'dir', 4096, '2024-05-02T00:00:00+08:00'),
  entry('alpha', 'dir', 4096, '2024-05-03T00:00:00+08:00'),
  entry('Beta', 'dir', 8192, '2024-05-01T00:00:00+08:00'),
  entry('.env', 'file', 50, '2024-05-01T12:00:00+08:00'),
  entry('a.txt', 'file', 300, '2024-05-01T10:00:00+08:00'),
  // The same moment as a.txt, written in another zone.
  entry('B.log', 'file', 300, '2024-05-01T03:00:00+01:00'),
  entry('c.dat', 'file', 7, '2023-12-31T23:59:59Z'),
  entry('数据 甲.csv', 'file', 1000, '2024-06-01T00:00:00+08:00'),
]
const arranged = (arrangement: Partial<FileArrangement>) =>
  arrangeEntries(listing, { sort: NAME_ORDER, showHidden: true, filter: '', ...arrangement }).map((e) => e.name)

describe('sorting the listing', () => {
  it.each<[FileSort, string[]]>([
    [NAME_ORDER, ['.git', 'alpha', 'Beta', '.env', 'a.txt', 'B.log', 'c.dat', '数据 甲.csv']],
    [{ key: 'name', descending: true }, ['Beta', 'alpha', '.git', '数据 甲.csv', 'c.dat', 'B.log', 'a.txt', '.env']],
    // Directories show no size and keep their name order; equal sizes keep the name order.
    [{ key: 'size', descending: false }, ['.git', 'alpha', 'Beta', 'c.dat', '.env', 'a.txt', 'B.log', '数据 甲.csv']],
    [{ key: 'size', descending: true }, ['.git', 'alpha', 'Beta', '数据 甲.csv', 'a.txt', 'B.log', '.env', 'c.dat']],
    // Times are compared as moments, whatever their zone.
    [{ key: 'time', descending: false }, ['Beta', '.git', 'alpha', 'c.dat', 'a.txt', 'B.log', '.env', '数据 甲.csv']],
    [{ key: 'time', descending: true }, ['alpha', '.git', 'Beta', '数据 甲.csv', '.env', 'a.txt', 'B.log', 'c.dat']],
  ])('%o gives directories first, then %j', (sort, names) => {
    expect(arranged({ sort })).toEqual(names)
  })

  it('a click on the sorted column turns it round; another column starts ascending', () => {
    expect(nextSort(NAME_ORDER, 'name')).toEqual({ key: 'name', descending: true })
    expect(nextSort({ key: 'name', descending: true }, 'name')).toEqual(NAME_ORDER)
    expect(nextSort({ key: 'time', descending: true }, 'size')).toEqual({ key: 'size', descending: false })
  })

  it('leaves the listing itself as it was', () => {
    const before = [...listing]
    arranged({ sort: { key: 'size', descending: true } })
    expect(listing).toEqual(before)
  })
})

describe('hidden entries and the name filter', () => {
  it('hidden names show only when asked for, and count accordingly', () => {
    expect(arranged({ showHidden: false })).toEqual(['alpha', 'Beta', 'a.txt', 'B.log', 'c.dat', '数据 甲.csv'])
    expect(unfilteredCount(listing, false)).toBe(6)
    expect(unfilteredCount(listing, true)).toBe(8)
  })

  it.each<[string, boolean, string[]]>([
    ['b', true, ['Beta', 'B.log']],
    ['  B ', true, ['Beta', 'B.log']],
    ['.', false, ['a.txt', 'B.log', 'c.dat', '数据 甲.csv']],
    ['.', true, ['.git', '.env', 'a.txt', 'B.log', 'c.dat', '数据 甲.csv']],
    ['据 甲', true, ['数据 甲.csv']],
    ['T', true, ['.git', 'Beta', 'a.txt', 'c.dat']],
    ['nothing', true, []],
    ['', true, listing.map((e) => e.name)],
  ])('the filter %j (hidden shown: %s) keeps %j in the sorted order', (filter, showHidden, names) => {
    expect(arranged({ filter, showHidden })).toEqual(names)
  })

  it('filters in the order sorted by', () => {
    expect(arranged({ filter: '.', showHidden: false, sort: { key: 'size', descending: true } })).toEqual([
      '数据 甲.csv',
      'a.txt',
      'B.log',
      'c.dat',
    ])
  })
})
