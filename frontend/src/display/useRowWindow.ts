// A long table's window of rows (rowWindow.ts) kept in step with its
// scrolling card: the card's scroll position and height, and the rows'
// height measured once a window of them shows.
import { computed, onBeforeUnmount, onMounted, onUpdated, ref, useTemplateRef, watch } from 'vue'
import { ROW_WINDOW_THRESHOLD, rowWindow } from './rowWindow'

// Until rows have been measured, a row of one line.
const ESTIMATED_ROW_HEIGHT = 40

/**
 * `count` gives the number of rows; the component's template names the
 * scrolling card `ref="card"` and the table body `ref="body"`.
 */
export function useRowWindow(count: () => number) {
  const card = useTemplateRef<HTMLElement>('card')
  const body = useTemplateRef<HTMLTableSectionElement>('body')
  const scrollTop = ref(0)
  const viewportHeight = ref(0)
  const rowHeight = ref(0)
  const shown = computed(() =>
    rowWindow(count(), scrollTop.value, viewportHeight.value, rowHeight.value || ESTIMATED_ROW_HEIGHT),
  )

  function onScroll() {
    if (count() > ROW_WINDOW_THRESHOLD && card.value) scrollTop.value = card.value.scrollTop
  }
  // The card's height, and the rows' average height once a window of them
  // shows. Reading them lays the page out: done when the card's size changes
  // and until the rows are measured, not on every scroll.
  function measure() {
    if (!card.value || !body.value) return
    viewportHeight.value = card.value.clientHeight
    const rendered = body.value.rows.length
    if (rowHeight.value === 0 && count() > ROW_WINDOW_THRESHOLD && rendered > 0) {
      rowHeight.value = body.value.offsetHeight / rendered
    }
  }
  // Another number of rows (a filter, another directory): the window follows the card's position.
  watch(count, () => {
    scrollTop.value = card.value?.scrollTop ?? 0
  })
  // A new width may wrap names differently: the rows are measured again.
  let resized: ResizeObserver | undefined
  onMounted(() => {
    measure()
    resized = new ResizeObserver(() => {
      rowHeight.value = 0
      measure()
    })
    if (card.value) resized.observe(card.value)
  })
  onUpdated(() => {
    if (rowHeight.value === 0) measure()
  })
  onBeforeUnmount(() => resized?.disconnect())

  return { shown, onScroll }
}
