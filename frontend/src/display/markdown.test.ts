import { describe, expect, it } from 'vitest'
import { externalLink, renderMarkdown } from './markdown'

describe('renderMarkdown', () => {
  it.each([
    ['# 使用说明', '<h1>使用说明</h1>\n'],
    ['准备 `job.inp`', '<p>准备 <code>job.inp</code></p>\n'],
    ['- 一\n- 二', '<ul>\n<li>一</li>\n<li>二</li>\n</ul>\n'],
    ['```\nsbatch run.sh\n```', '<pre><code>sbatch run.sh\n</code></pre>\n'],
    // Raw HTML stays text: nothing in the notes runs or styles the page.
    ['<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>\n'],
    ['<img src=x onerror=alert(1)>', '<p>&lt;img src=x onerror=alert(1)&gt;</p>\n'],
    // An image is not fetched from the notes' address: it stays a link.
    ['![图](https://example.org/a.png)', '<p>!<a href="https://example.org/a.png">图</a></p>\n'],
    // A script address is not made a link.
    ['[看](javascript:alert(1))', '<p>[看](javascript:alert(1))</p>\n'],
    ['文档 https://example.org/a', '<p>文档 <a href="https://example.org/a">https://example.org/a</a></p>\n'],
  ])('%j', async (source, html) => {
    expect(await renderMarkdown(source)).toBe(html)
  })
})

describe('externalLink', () => {
  it.each([
    ['https://example.org/a b', 'https://example.org/a%20b'],
    ['http://example.org', 'http://example.org/'],
    ['mailto:hpc@example.org', 'mailto:hpc@example.org'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['notes.md', null],
    ['#part', null],
    ['', null],
  ])('%j → %j', (href, url) => {
    expect(externalLink(href)).toBe(url)
  })
})
