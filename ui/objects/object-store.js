// The user's objects in one place: the lists of waypoints, waypoint sets,
// routes and tracks, their counters and what is selected in them. Every
// change of a list or a selection goes through the functions here and is
// told to those who subscribed to its kind (the windows, the session, sync),
// so that a change made anywhere refreshes them without its maker knowing them.
//
// Each list is one array for the page's life: a reader may keep it and read
// it at any time; only this module changes it. An event is
//   { type: 'added' | 'removed' | 'changed' | 'replaced-all', kind, items }
// (`items`: the objects added, removed or changed; for 'replaced-all' the
// list's new content) or, for a selection,
//   { type: 'selection', kind, name, value, previous }.
// Inside batchChanges(fn) (or while holdChanges holds them) the events wait
// for its end and go out then, those of one type and kind as one (see
// heldLike): a file of a hundred thousand waypoints refreshes its windows once.

export const OBJECT_KINDS = Object.freeze(['waypoints', 'waypointSets', 'routes', 'tracks']);

const lists = Object.fromEntries(OBJECT_KINDS.map((k) => [k, []]));

// The counters: the next number each hands out.
const COUNTERS = { wpCounter: 1, waypointSetIdCounter: 1, routeIdCounter: 1, trackIdCounter: 1 };
// The selections, with the kind each selects in.
const SELECTIONS = {
  activeSetId: 'waypointSets',
  activeWaypoint: 'waypoints',
  selectedRouteId: 'routes',
  routeDraw: 'routes',
  selectedTrackId: 'tracks',
  trackDraw: 'tracks',
};
const values = new Map([...Object.entries(COUNTERS), ...Object.keys(SELECTIONS).map((n) => [n, null])]);

const listeners = new Map(OBJECT_KINDS.map((k) => [k, []]));

function kindList(kind) {
  const list = lists[kind];
  if (!list) throw new Error('No object list ' + kind);
  return list;
}

// The list of a kind (read it; change it through the functions below).
export function objectList(kind) {
  return kindList(kind);
}

// A counter's or a selection's value.
export function objectValue(name) {
  if (!values.has(name)) throw new Error('No object value ' + name);
  return values.get(name);
}

// Sets a counter or a selection; a selection that changes is told.
export function setObjectValue(name, value) {
  const previous = objectValue(name);
  values.set(name, value);
  const kind = SELECTIONS[name];
  if (kind && previous !== value) emit({ type: 'selection', kind, name, value, previous });
  return value;
}

// A counter's number, the counter moved on by one.
export function takeCounter(name) {
  if (!Object.prototype.hasOwnProperty.call(COUNTERS, name)) throw new Error('No counter ' + name);
  const n = values.get(name);
  values.set(name, n + 1);
  return n;
}

// The getter and setter of a page name (publishBinding) for a list (setting
// it replaces the list's content) or for a value.
export function listBinding(kind) {
  kindList(kind);
  return [() => lists[kind], (v) => replaceObjects(kind, v)];
}

export function valueBinding(name) {
  objectValue(name);
  return [() => values.get(name), (v) => setObjectValue(name, v)];
}

// --- subscribing ----------------------------------------------------------------

// `kinds`: a kind or a list of them. Returns the function that unsubscribes.
export function subscribeObjects(kinds, listener) {
  const ks = Array.isArray(kinds) ? kinds : [kinds];
  for (const k of ks) {
    kindList(k);
    listeners.get(k).push(listener);
  }
  return () => unsubscribeObjects(ks, listener);
}

export function unsubscribeObjects(kinds, listener) {
  for (const k of Array.isArray(kinds) ? kinds : [kinds]) {
    const ls = listeners.get(k) || [];
    const i = ls.indexOf(listener);
    if (i >= 0) ls.splice(i, 1);
  }
}

// Every listener hears the event, also when one before it failed; the first
// failure goes on to the caller then.
function deliver(event) {
  let failure = null;
  for (const fn of listeners.get(event.kind).slice()) {
    try {
      fn(event);
    } catch (e) {
      if (!failure) failure = e;
    }
  }
  if (failure) throw failure;
}

let batchDepth = 0;
const pending = [];

// The held event an event is told with: the last one of its kind and type
// (of a selection: of its name), unless a change of the list of another
// type came after that one. Files read one after another each add a set, a
// selection, waypoints and tracks: held apart, every file's would refresh
// the windows once more.
function heldLike(event) {
  for (let i = pending.length - 1; i >= 0; i--) {
    const e = pending[i];
    if (e.kind !== event.kind) continue;
    if (event.type === 'selection') {
      if (e.type === 'selection' && e.name === event.name) return e;
    } else if (e.type !== 'selection') {
      return e.type === event.type ? e : null;
    }
  }
  return null;
}

function emit(event) {
  if (batchDepth === 0) {
    deliver(event);
    return;
  }
  const like = heldLike(event);
  if (like && event.type === 'selection') {
    like.value = event.value;
  } else if (like) {
    if (event.type === 'replaced-all') like.items = event.items;
    else for (const it of event.items) like.items.push(it);
  } else {
    pending.push(
      event.type === 'replaced-all' || event.type === 'selection'
        ? Object.assign({}, event)
        : { type: event.type, kind: event.kind, items: event.items.slice() }
    );
  }
}

// The events held once the last holder lets go; the first failure of a
// listener goes on to the caller.
function endHold() {
  batchDepth--;
  if (batchDepth !== 0) return;
  let failure = null;
  while (pending.length) {
    try {
      deliver(pending.shift());
    } catch (e) {
      if (!failure) failure = e;
    }
  }
  if (failure) throw failure;
}

// Runs fn with the events held until it ends (also when it throws).
export function batchChanges(fn) {
  batchDepth++;
  try {
    return fn();
  } finally {
    endHold();
  }
}

// The events held from now until the returned function is called (once),
// across any number of tasks: work that goes on between frames, such as
// many files read one after another, refreshes the windows when it lets go
// rather than at each of its steps.
export function holdChanges() {
  batchDepth++;
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    endHold();
  };
}

// --- changing the lists --------------------------------------------------------------

export function addObject(kind, item) {
  kindList(kind).push(item);
  emit({ type: 'added', kind, items: [item] });
  return item;
}

export function addObjects(kind, items) {
  const list = kindList(kind);
  for (const it of items) list.push(it);
  if (items.length) emit({ type: 'added', kind, items });
  return items;
}

// Puts objects back at their former indexes ({item, index}, in any order; a
// missing index: at the end), as putting them back one by one in the order
// of their indexes would. Returns the entries in that order.
export function insertObjects(kind, entries) {
  const list = kindList(kind);
  const at = (e) => (Number.isInteger(e.index) ? Math.max(0, e.index) : Infinity);
  const sorted = entries.slice().sort((a, b) => at(a) - at(b));
  const rest = list.slice();
  let j = 0;
  let k = 0;
  for (const e of sorted) {
    while (k < at(e) && j < rest.length) list[k++] = rest[j++];
    list[k++] = e.item;
  }
  while (j < rest.length) list[k++] = rest[j++];
  list.length = k;
  if (sorted.length) emit({ type: 'added', kind, items: sorted.map((e) => e.item) });
  return sorted;
}

// Takes objects out in one pass over the list; returns each one's index in
// the list before any of them left (a Map; those not in the list are not in it).
export function removeObjects(kind, items) {
  const list = kindList(kind);
  const gone = items instanceof Set ? items : new Set(items);
  const index = new Map();
  let k = 0;
  for (let i = 0; i < list.length; i++) {
    const it = list[i];
    if (gone.has(it)) index.set(it, i);
    else list[k++] = it;
  }
  list.length = k;
  if (index.size) emit({ type: 'removed', kind, items: [...index.keys()] });
  return index;
}

// Takes one object out; returns its index, -1 when it was not in the list.
export function removeObject(kind, item) {
  const list = kindList(kind);
  const i = list.indexOf(item);
  if (i < 0) return -1;
  list.splice(i, 1);
  emit({ type: 'removed', kind, items: [item] });
  return i;
}

// Tells that objects of the list changed (their data, their look).
export function objectsChanged(kind, items) {
  kindList(kind);
  if (items.length) emit({ type: 'changed', kind, items });
}

// The list's content replaced by `items` (the list stays the same array).
export function replaceObjects(kind, items) {
  const list = kindList(kind);
  const next = Array.from(items || []);
  list.length = 0;
  for (const it of next) list.push(it);
  emit({ type: 'replaced-all', kind, items: list });
  return list;
}
