// Moves the keyboard focus to the first wrong field of a form each time the
// form is refused: whenever `errors` gives a new set of messages that is not
// empty, once the fields have been marked (`aria-invalid="true"`).
import { nextTick, watch, type Ref } from 'vue'

export function useFocusFirstWrong(form: Ref<HTMLElement | undefined>, errors: () => object): void {
  watch(errors, async (current) => {
    if (Object.keys(current).length === 0) return
    await nextTick()
    form.value?.querySelector<HTMLElement>('[aria-invalid="true"]')?.focus()
  })
}
