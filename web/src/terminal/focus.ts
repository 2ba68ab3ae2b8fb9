// Where the keys go: the active terminal takes the keyboard focus whenever it becomes active and
// whenever a dialog over it closes, so typing never lands on a button (where Tab, Enter would
// close the tab) or nowhere at all.
type Focusable = { visible(): boolean; focus(): void };
const views = new Set<Focusable>();

export function registerTerminalFocus(view: Focusable): () => void {
  views.add(view);
  return () => views.delete(view);
}

/** Focuses the visible terminal; false when there is none. */
export function focusActiveTerminal(): boolean {
  const view = [...views].find((v) => v.visible());
  if (!view) return false;
  view.focus();
  return true;
}

function isTextEntry(el: Element): boolean {
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement) return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset'].includes(el.type);
  return el instanceof HTMLElement && el.isContentEditable;
}

/**
 * Whether a terminal that has just become active may take the focus now: not while a dialog is
 * open, not from someone stepping through the tab row with the keyboard, and not from a text
 * field elsewhere (the chat input, the editor) that the user is typing into.
 */
export function terminalMayTakeFocus(): boolean {
  if (document.querySelector('[role="dialog"]')) return false;
  const el = document.activeElement;
  if (!el || el === document.body) return true;
  if (el.closest('.terminal-area')) return true;
  if (el.closest('[role="tablist"]')) return false;
  return !isTextEntry(el);
}

/**
 * Whether the focus, on closing a dialog, goes to the terminal rather than back to `opener` (what
 * had the focus when the dialog opened): a text field outside the terminals gets it back, anything
 * else (a button of the activity bar, the page itself, the terminal) gives way to the terminal.
 */
export function closingDialogFocusesTerminal(opener: Element | null): boolean {
  if (!opener || opener === document.body || !opener.isConnected) return true;
  if (opener.closest('.terminal-area')) return true;
  return !isTextEntry(opener);
}
