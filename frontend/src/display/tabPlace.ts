// Keeps the keyboard user's place when the focused control goes away: a
// button that hides its form, a page that switches after a submit, a refresh
// button disabled while it loads. The browser then leaves the focus nowhere,
// and Tab would start again from the top of the sidebar; instead it goes on
// from the control that had the focus, once it can take it again, or else
// from the start of the content shown. Before anything had the focus, Tab
// starts where the browser starts it, and so it does after the user moved the
// focus out.

function canTakeFocus(element: HTMLElement): boolean {
  return element.isConnected && !element.matches(':disabled') && element.getClientRects().length > 0
}

/** Installs the rule on the document; `fallback` gives the content shown. Returns the uninstaller. */
export function keepTabPlace(doc: Document, fallback: () => HTMLElement | undefined): () => void {
  let last: HTMLElement | null = null
  const remember = (event: FocusEvent) => {
    if (event.target instanceof HTMLElement) last = event.target
  }
  // The user moved the focus out (Tab past the end, a click on nothing): the browser's place counts then.
  const left = (event: FocusEvent) => {
    const element = event.target
    if (event.relatedTarget !== null || !(element instanceof HTMLElement)) return
    setTimeout(() => {
      if (last === element && canTakeFocus(element)) last = null
    })
  }
  // Before the browser's own Tab handling, which then moves on from the focus set here.
  const resume = (event: KeyboardEvent) => {
    if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey) return
    if (!last || (doc.activeElement && doc.activeElement !== doc.body)) return
    const start = canTakeFocus(last) ? last : fallback()
    start?.focus({ preventScroll: true })
  }
  doc.addEventListener('focusin', remember)
  doc.addEventListener('focusout', left)
  doc.addEventListener('keydown', resume, true)
  return () => {
    doc.removeEventListener('focusin', remember)
    doc.removeEventListener('focusout', left)
    doc.removeEventListener('keydown', resume, true)
  }
}
