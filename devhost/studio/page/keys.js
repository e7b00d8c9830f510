// Keys: Ctrl+Z undo, Ctrl+Shift+Z or Ctrl+Y redo, B before/after, S split compare.
import { redo, toggleBefore, toggleSplit, undo } from './edits.js';

export function onKey(event) {
  const typing = ['INPUT', 'SELECT', 'TEXTAREA'].includes(document.activeElement.tagName) &&
                 document.activeElement.type !== 'range' && document.activeElement.type !== 'checkbox';
  const key = event.key.toLowerCase();
  if ((event.ctrlKey || event.metaKey) && key === 'z') { event.preventDefault(); event.shiftKey ? redo() : undo(); return; }
  if ((event.ctrlKey || event.metaKey) && key === 'y') { event.preventDefault(); redo(); return; }
  if (typing || event.ctrlKey || event.metaKey || event.altKey) return;
  if (key === 'b') toggleBefore();
  else if (key === 's') toggleSplit();
}
