'use strict';
// Time in a test page. Manual clock: setTimeout/setInterval/requestAnimationFrame queue callbacks
// that run only when the test calls advance(ms) or flushFrames().
function fakeTimers(startMs = 1700000000000) {
  let now = startMs;
  let seq = 1;
  const timers = new Map();
  const frames = new Map();
  const api = {
    now: () => now,
    setTimeout(fn, ms = 0, ...args) {
      const id = seq++;
      timers.set(id, { at: now + Math.max(0, Number(ms) || 0), fn, args, every: 0 });
      return id;
    },
    setInterval(fn, ms = 0, ...args) {
      const id = seq++;
      const every = Math.max(1, Number(ms) || 0);
      timers.set(id, { at: now + every, fn, args, every });
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    clearInterval(id) {
      timers.delete(id);
    },
    requestAnimationFrame(fn) {
      const id = seq++;
      frames.set(id, fn);
      return id;
    },
    cancelAnimationFrame(id) {
      frames.delete(id);
    },
    flushFrames() {
      const list = Array.from(frames.entries());
      frames.clear();
      for (const [, fn] of list) fn(now);
    },
    pendingFrames: () => frames.size,
    pending: () => timers.size,
    advance(ms) {
      const until = now + ms;
      for (;;) {
        let nextId = null;
        let next = null;
        for (const [id, t] of timers) {
          if (t.at <= until && (!next || t.at < next.at || (t.at === next.at && id < nextId))) {
            next = t;
            nextId = id;
          }
        }
        if (!next) break;
        now = next.at;
        if (next.every) next.at += next.every;
        else timers.delete(nextId);
        next.fn(...next.args);
      }
      now = until;
    },
  };
  return api;
}

function installTimers(target, timers) {
  if (!timers) return;
  for (const k of [
    'setTimeout',
    'setInterval',
    'clearTimeout',
    'clearInterval',
    'requestAnimationFrame',
    'cancelAnimationFrame',
  ]) {
    target[k] = timers[k];
  }
  const RealDate = Date;
  class FakeDate extends RealDate {
    constructor(...a) {
      if (a.length) super(...a);
      else super(timers.now());
    }
    static now() {
      return timers.now();
    }
  }
  target.Date = FakeDate;
}

module.exports = { fakeTimers, installTimers };
