// A refresh whose answer says the data cannot be had now (the back end
// answers the dashboard and the records with `available` false instead of
// failing) keeps what the page showed, and the page says the refresh failed.

/** An answer that tells whether its data could be read, for one range when it has one. */
export interface Availability {
  available: boolean
  message: string
  range?: string
}

/**
 * Whether `next` would replace data the page shows with an answer that has
 * none: the shown data was available (for the same range) and the new answer
 * is not. The shown data then stays.
 */
export function keepsShown<T extends Availability>(shown: T | null, next: T): shown is T {
  return shown !== null && shown.available && !next.available && shown.range === next.range
}

/** The error notice of a refresh that kept what was shown. */
export function refreshFailedText(messages: readonly string[]): string {
  return `刷新失败，显示的是上次读取的结果：${messages.filter(Boolean).join('；')}`
}
