'use strict';
// The wait for a paint before long work holds the page: a visible page waits
// for its next frame (however late, up to the limit asked for), a hidden one
// paints nothing and goes on at once, and a page hidden while it waits stops
// waiting.
const test = require('node:test');
const assert = require('node:assert/strict');
const { modulePage } = require('./lib/page-modules');
const { fakeTimers } = require('./lib/timers');

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

// A document whose visibility the case sets; its visibilitychange listeners.
function fakeDocument(hidden) {
  const listeners = new Set();
  return {
    hidden,
    addEventListener(type, fn) {
      if (type === 'visibilitychange') listeners.add(fn);
    },
    removeEventListener(type, fn) {
      if (type === 'visibilitychange') listeners.delete(fn);
    },
    hide() {
      this.hidden = true;
      for (const fn of [...listeners]) fn();
    },
    listeners: () => listeners.size,
  };
}

// Each case: the page's visibility, the limit asked for, and what happens
// (ms of fake time, a frame, the page hidden); when the wait must be over.
const CASES = [
  {
    name: 'a late frame is waited for within the limit',
    hidden: false,
    limit: 3000,
    steps: [['advance', 900, false], ['frame'], ['advance', 0, true]],
  },
  {
    name: 'without a frame the limit ends the wait',
    hidden: false,
    limit: 3000,
    steps: [
      ['advance', 2999, false],
      ['advance', 1, true],
    ],
  },
  {
    name: 'the usual limit is 100 ms',
    hidden: false,
    limit: undefined,
    steps: [
      ['advance', 99, false],
      ['advance', 1, true],
    ],
  },
  {
    name: 'a hidden page goes on at the next turn',
    hidden: true,
    limit: 3000,
    steps: [['advance', 0, true]],
    frames: 0,
  },
  {
    name: 'a page hidden while waiting stops waiting',
    hidden: false,
    limit: 3000,
    steps: [
      ['advance', 500, false],
      ['hide', true],
    ],
  },
];

test('the paint wait', async (t) => {
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const timers = fakeTimers();
      const doc = fakeDocument(c.hidden);
      const { afterNextPaint } = await modulePage(['ui/shell/services.js'], { timers, globals: { document: doc } });
      {
        let over = false;
        afterNextPaint(c.limit).then(() => {
          over = true;
        });
        if (c.frames !== undefined) assert.equal(timers.pendingFrames(), c.frames, 'frames asked for');
        for (const [what, arg, want] of c.steps) {
          if (what === 'advance') timers.advance(arg);
          if (what === 'frame') timers.flushFrames();
          if (what === 'hide') doc.hide();
          await flush();
          const expected = what === 'hide' ? arg : want;
          if (expected !== undefined) assert.equal(over, expected, `${what} ${arg ?? ''}`);
        }
        assert.equal(doc.listeners(), 0, 'no listener is left behind');
      }
    });
  }
});
