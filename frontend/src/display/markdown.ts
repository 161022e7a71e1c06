// Markdown notes, such as a template's usage notes, as HTML for the page. Raw
// HTML in the notes is shown as text, never run, and an image is not fetched
// (its address stays a link); the renderer loads on first use.
import type MarkdownIt from 'markdown-it'

type Renderer = InstanceType<typeof MarkdownIt>

let renderer: Promise<Renderer> | undefined

function markdownRenderer(): Promise<Renderer> {
  renderer ??= import('markdown-it').then(({ default: MarkdownIt }) =>
    new MarkdownIt({ html: false, linkify: true }).disable('image'),
  )
  return renderer
}

export async function renderMarkdown(source: string): Promise<string> {
  return (await markdownRenderer()).render(source)
}

const OUTSIDE_SCHEMES = ['http:', 'https:', 'mailto:']

/** The address a link in the notes opens in the system browser; null for a relative or other link. */
export function externalLink(href: string): string | null {
  try {
    const url = new URL(href)
    return OUTSIDE_SCHEMES.includes(url.protocol) ? url.href : null
  } catch {
    return null
  }
}
