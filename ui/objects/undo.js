// The shared undo stack of the waypoint, track, route and analysis editors.
// Each editor registers its entry kinds: a label for the undo button, a test
// whether the entry's object is gone (such entries are skipped), and the
// revert. The stack lives in memory only.

import { cancelTrackJoinPick } from './track-points.js';
import { publish, registerActions, showToast } from '../shell/services.js';
import { callFeature } from '../shell/features.js';

const MAX_UNDO = 50;
let undoStack = [];
const undoKinds = Object.create(null);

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
    return true;
  }
}

// Pure stack rules, also used by the tests.
function undoStackPush(stack, entry, max) {
  stack.push(entry);
  while (stack.length > (max || MAX_UNDO)) stack.shift();
  return stack;
}

function undoStackPeekLive(stack, kinds) {
  for (let i = stack.length - 1; i >= 0; i--) {
    if (!undoEntryIsGone(stack[i], kinds)) return stack[i];
  }
  return null;
}

// Pops entries until one whose object still exists; gone ones are dropped.
function undoStackPopLive(stack, kinds) {
  while (stack.length) {
    const e = stack.pop();
    if (!undoEntryIsGone(e, kinds)) return e;
  }
  return null;
}

function undoEntryTitle(entry, kinds) {
  const k = (kinds || undoKinds)[entry.type];
  if (!k) return '';
  let t = k.label || entry.type;
  if (k.detail) {
    const d = k.detail(entry);
    if (d) t += d;
  }
  return t;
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
  const entry = undoStackPopLive(undoStack, undoKinds);
  if (!entry) {
    updateUndoButton();
    showToast('Нечего отменять');
    return false;
  }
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
  undoStack = [];
  if (typeof cancelTrackJoinPick === 'function') cancelTrackJoinPick(false);
  updateUndoButton();
}

// Drops the entries a drawing session pushed (its token), keeping the rest.
export function dropUndoEntriesByToken(token) {
  if (token === null || token === undefined) return;
  undoStack = undoStack.filter((e) => e.sessionToken !== token);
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
  const entry = undoStackPeekLive(undoStack, undoKinds);
  if (entry) {
    btn.title = 'Отменить: ' + undoEntryTitle(entry, undoKinds) + ' (Ctrl+Z)';
    btn.classList.remove('is-empty');
  } else {
    btn.title = 'Нечего отменять';
    btn.classList.add('is-empty');
  }
}

export function initUndo() {
  publish({ clearUndoStack, updateUndoButton });
  publish({ pushUndo });
  registerActions({ undoLastAction, updateUndoButton });}

