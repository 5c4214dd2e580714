// The shared undo stack of the waypoint, track, route and analysis editors.
// Each editor registers its entry kinds: a label for the undo button, a test
// whether the entry's object is gone (changed or removed since, so the entry
// can no longer be applied), and the revert. One undo takes back the newest
// entry only: when that one is gone the user is told, and nothing older is
// reverted in its place. The stack lives in memory only.

import { publish, registerActions, showToast } from '../shell/services.js';
import { callFeature } from '../shell/features.js';

const MAX_UNDO = 50;
// The entries, oldest first: one array for the page's life, changed in place.
export const undoStack = [];
const undoKinds = Object.create(null);
// The point editor sits above the stack: what it must drop when the stack is
// cleared (a pending join pick) it hooks in here.
const clearedListeners = [];

export function onUndoCleared(fn) {
  clearedListeners.push(fn);
}

// spec: {label, isGone(entry) → bool, revert(entry), detail(entry) → text
// appended to the label in the tooltip, tag(entry) → called when pushed}
export function registerUndoKind(type, spec) {
  undoKinds[type] = spec;
}

function undoEntryIsGone(entry, kinds) {
  const k = (kinds || undoKinds)[entry && entry.type];
  if (!k) return true;
  try {
    return !!(k.isGone && k.isGone(entry));
  } catch (e) {
    // An entry whose check fails cannot be reverted safely: it goes as gone.
    console.warn('Undo entry ' + entry.type + ' taken as gone, its check failed:', e);
    return true;
  }
}

// Pure stack rules, also used by the tests.
export function undoStackPush(stack, entry, max) {
  stack.push(entry);
  while (stack.length > (max || MAX_UNDO)) stack.shift();
  return stack;
}

// The newest entry and whether it can still be applied; null when empty.
export function undoStackPeekNewest(stack, kinds) {
  if (!stack.length) return null;
  const entry = stack[stack.length - 1];
  return { entry, gone: undoEntryIsGone(entry, kinds) };
}

// Takes the newest entry off the stack. When it is gone, so is every gone
// entry right below it (none of them could be applied either), and none is
// returned to revert: {entry, gone: true}. Null when the stack is empty.
export function undoStackPopNewest(stack, kinds) {
  const top = undoStackPeekNewest(stack, kinds);
  if (!top) return null;
  stack.pop();
  if (top.gone) while (stack.length && undoEntryIsGone(stack[stack.length - 1], kinds)) stack.pop();
  return top;
}

export function undoEntryTitle(entry, kinds) {
  const k = (kinds || undoKinds)[entry.type];
  if (!k) return '';
  let t = k.label || entry.type;
  if (k.detail) {
    const d = k.detail(entry);
    if (d) t += d;
  }
  return t;
}

// What the user is told when the newest entry cannot be applied.
function undoGoneText(entry, kinds) {
  const title = undoEntryTitle(entry, kinds);
  return 'Нельзя отменить' + (title ? ': ' + title : ' последнее действие') + ' — объект с тех пор изменён или удалён';
}

export function pushUndo(action) {
  if (!action || !action.type) return;
  const k = undoKinds[action.type];
  if (k && k.tag) {
    try {
      k.tag(action);
    } catch (e) {
      console.warn('undo tag failed:', e);
    }
  }
  undoStackPush(undoStack, action, MAX_UNDO);
  updateUndoButton();
}

export function undoLastAction() {
  const top = undoStackPopNewest(undoStack, undoKinds);
  if (!top || top.gone) {
    updateUndoButton();
    showToast(top ? undoGoneText(top.entry, undoKinds) : 'Нечего отменять');
    return false;
  }
  const entry = top.entry;
  try {
    undoKinds[entry.type].revert(entry);
  } catch (e) {
    console.error('undo failed:', e);
  }
  updateUndoButton();
  callFeature('session', 'saveState');
  return true;
}

export function clearUndoStack() {
  undoStack.length = 0;
  for (const fn of clearedListeners) fn();
  updateUndoButton();
}

// Drops the entries a drawing session pushed (its token), keeping the rest.
export function dropUndoEntriesByToken(token) {
  if (token === null || token === undefined) return;
  const kept = undoStack.filter((e) => e.sessionToken !== token);
  undoStack.splice(0, undoStack.length, ...kept);
  updateUndoButton();
}

// Removes the newest entry that matches; true when one was removed.
export function removeNewestUndoEntry(match) {
  for (let i = undoStack.length - 1; i >= 0; i--) {
    if (match(undoStack[i])) {
      undoStack.splice(i, 1);
      updateUndoButton();
      return true;
    }
  }
  return false;
}

export function updateUndoButton() {
  if (typeof document === 'undefined') return;
  const btn = document.getElementById('btn-undo');
  if (!btn) return;
  const top = undoStackPeekNewest(undoStack, undoKinds);
  if (top) {
    btn.title = top.gone
      ? undoGoneText(top.entry, undoKinds)
      : 'Отменить: ' + undoEntryTitle(top.entry, undoKinds) + ' (Ctrl+Z)';
    btn.classList.remove('is-empty');
  } else {
    btn.title = 'Нечего отменять';
    btn.classList.add('is-empty');
  }
}

export function initUndo() {
  publish({ clearUndoStack, updateUndoButton });
  publish({ pushUndo });
  registerActions({ undoLastAction, updateUndoButton });
}
