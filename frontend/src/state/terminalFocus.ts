// Leaving the terminal with the keyboard: the terminal takes Tab for the
// shell's completion, so Escape and then Tab (or Shift+Tab) moves the focus on
// instead. The Escape still reaches the shell, as programs such as vi need it.

/** What the rule reads of a key event. */
export type TerminalKey = Pick<KeyboardEvent, 'type' | 'key'>

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta'])

/**
 * A filter for the terminal's key events: false for the Tab that leaves the
 * terminal, which the terminal then leaves to the browser; true for every
 * other key, which goes to the shell.
 */
export function createLeaveKeys(): (event: TerminalKey) => boolean {
  let afterEscape = false
  return (event) => {
    if (event.type !== 'keydown' || MODIFIERS.has(event.key)) return true
    if (event.key === 'Tab' && afterEscape) {
      afterEscape = false
      return false
    }
    afterEscape = event.key === 'Escape'
    return true
  }
}

/** The element beside the terminal that says how to leave it; screen readers read it in the terminal too. */
export const LEAVE_HINT_ID = 'terminal-leave-hint'
