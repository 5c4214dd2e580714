/* Long work of the session's saves, run a few milliseconds at a time between
   frames and held back while the map moves: a drag, an animated pan or fly,
   a wheel or pinch zoom and a zoom animation need every frame they can get,
   and a save started right after a long file was read otherwise took a
   share of each of them. A move that goes on for long lets the work go on
   with a smaller share of each frame, so that no save is held for long. */

import { map, ovdSmoothZoom } from '../raster/map-view.js';

// A run's share of a frame while the map is still, and once a move has held
// it back for MOTION_HOLD_MAX_MS.
const SLICE_MS = 6;
const MOVING_SLICE_MS = 2;
// A page that paints no frames (a hidden window) still gets a run every so
// often.
const SLICE_WAIT_MS = 50;
// The map counts as moving this long after its last move: a drag's mouse
// events come one a frame, and a frame on a busy machine can take this long.
const MOTION_QUIET_MS = 250;
const MOTION_HOLD_MAX_MS = 3000;

const MOTION_EVENTS = 'movestart move moveend zoomstart zoom zoomanim zoomend';

// Motion is timed by the wall clock (the time a user waits), kept from
// running backwards: a clock set back would otherwise hold the work until it
// came round again.
let lastMotionAt = -Infinity;
let watchedMap = null;

function clockNow() {
  const now = Date.now();
  if (now < lastMotionAt) lastMotionAt = now;
  return now;
}

function noteMotion() {
  lastMotionAt = Date.now();
}

// Leaflet tells of a move by events and, between them, by its state: a zoom
// animation runs as a transition that sends no event until its end, a drag
// can pause under a held button, the smooth zoom waits for the next wheel
// event before it ends.
function mapMoving(now) {
  const m = map;
  if (!m || typeof m.on !== 'function') return false;
  if (watchedMap !== m) {
    if (watchedMap) watchedMap.off(MOTION_EVENTS, noteMotion);
    watchedMap = m;
    m.on(MOTION_EVENTS, noteMotion);
  }
  if (now - lastMotionAt < MOTION_QUIET_MS) return true;
  if (m._animatingZoom || (m._panAnim && m._panAnim._inProgress)) return true;
  if (m.dragging && typeof m.dragging.moving === 'function' && m.dragging.moving()) return true;
  const zoom = ovdSmoothZoom();
  return !!(zoom && typeof zoom.isActive === 'function' && zoom.isActive());
}

// The time a run may take now (0: none); `held.since` is when the map's
// move began holding this run back.
function turnBudget(held) {
  const now = clockNow();
  if (!mapMoving(now)) {
    held.since = null;
    return SLICE_MS;
  }
  if (held.since === null || held.since > now) held.since = now;
  return now - held.since >= MOTION_HOLD_MAX_MS ? MOVING_SLICE_MS : 0;
}

function afterNextFrame(fn) {
  let ran = false;
  const run = () => {
    if (ran) return;
    ran = true;
    clearTimeout(timer);
    fn();
  };
  const timer = setTimeout(run, SLICE_WAIT_MS);
  requestAnimationFrame(() => setTimeout(run, 0));
}

// fn(budget) at the run's next turn: now (`first`) or after the next frame,
// or at the first frame after that the run may go on.
function onTurn(held, fn, first) {
  const attempt = () => {
    const budget = turnBudget(held);
    if (budget > 0) fn(budget);
    else afterNextFrame(attempt);
  };
  if (first) attempt();
  else afterNextFrame(attempt);
}

// A run's state of being held back, for nextTurn.
export function newRun() {
  return { since: null };
}

// Resolves at once when the map is still, else when it stops or has held
// the run back for long: for work that cannot be cut into slices (a call to
// the host), each piece in its turn.
export function nextTurn(run) {
  return new Promise((resolve) => onTurn(run, resolve, true));
}

// Resolves with the run's next budget after the next frame (or at the first
// frame after that the run may go on): for work of the page's own between
// calls to the host.
export function sliceTurn(run) {
  return new Promise((resolve) => onTurn(run, resolve, false));
}

// Runs a model's steps to their end, each slice as many steps as fit in its
// budget (one at least); resolves with the steps' value.
export function runInSlices(steps) {
  const held = newRun();
  return new Promise((resolve, reject) => {
    const slice = (budget) => {
      const end = performance.now() + budget;
      try {
        for (;;) {
          const r = steps.next();
          if (r.done) return resolve(r.value);
          if (performance.now() >= end) break;
        }
      } catch (e) {
        return reject(e);
      }
      onTurn(held, slice, false);
      return undefined;
    };
    onTurn(held, slice, true);
  });
}
