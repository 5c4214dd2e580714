'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { modulePage } = require('./lib/page-modules');
const { fakeTimers } = require('./lib/timers');

const quiet = { warn() {}, log() {}, error() {} };

test('readable platform names', async () => {
  const p = await modulePage(['ui/shell/platform.js']);
  const cases = [
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Linux x86_64', 'Linux x64'],
    ['Mozilla/5.0 (X11; Linux aarch64) AppleWebKit', 'Linux aarch64', 'Linux ARM64'],
    ['Mozilla/5.0 (X11; Linux) AppleWebKit', 'Linux x86_64', 'Linux'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Win32', 'Windows x64'],
    ['Mozilla/5.0 (Windows NT 10.0)', 'Win32', 'Windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'MacIntel', 'macOS'],
    ['Mozilla/5.0 (Macintosh; arm64 Mac OS X)', 'MacIntel', 'macOS ARM64'],
    ['', 'FreeBSD amd64', 'FreeBSD amd64'],
    ['', '', 'Unknown'],
    [undefined, undefined, 'Unknown'],
  ];
  for (const [ua, pf, want] of cases) assert.equal(p.ovdReadablePlatformOf(ua, pf), want, ua + '|' + pf);
});

async function clickPage(userAgent, markup) {
  const timers = fakeTimers();
  const w = await modulePage(['ui/shell/helpers.js', 'ui/shell/platform.js', 'ui/shell/services.js'], {
    html: markup,
    timers,
    userAgent,
    globals: { console: quiet },
  });
  w.hits = [];
  w.registerActions({
    hit(label) {
      w.hits.push(label);
    },
    hitId(label) {
      w.hits.push(label + ':' + this.id);
    },
  });
  w.bindActions();
  w.initLinuxClickFallback();
  return { w, timers, $: (id) => w.document.getElementById(id) };
}

function press(w, el, button = 0) {
  el.dispatchEvent(new w.PointerEvent('pointerdown', { bubbles: true, cancelable: true, button }));
}
function release(w, el, button = 0) {
  el.dispatchEvent(new w.PointerEvent('pointerup', { bubbles: true, cancelable: true, button }));
}
function click(w, el) {
  const e = new w.MouseEvent('click', { bubbles: true, cancelable: true });
  el.dispatchEvent(e);
  return e;
}

const MARKUP =
  '<div class="base-layer" id="row" data-action="hit" data-args=\'["row"]\'>' +
  '<button id="inner" data-action="hit" data-args=\'["inner"]\'>x</button></div>' +
  '<button id="plain" data-action="hitId" data-args=\'["plain"]\'>y</button><span id="nothing">z</span>' +
  '<button id="off" disabled data-action="hit" data-args=\'["off"]\'>d</button>' +
  '<fieldset disabled><button id="inset" data-action="hit" data-args=\'["inset"]\'>f</button></fieldset>';

test('Linux click fallback: the action runs once at the press, the click that follows is swallowed', async () => {
  const { w, timers, $ } = await clickPage('Mozilla/5.0 (X11; Linux x86_64)', MARKUP);
  let laterClicks = 0;
  w.document.addEventListener('click', () => laterClicks++);
  press(w, $('inner'));
  assert.deepEqual(w.hits, ['inner'], 'the nearest control runs, not the row');
  release(w, $('inner'));
  click(w, $('inner'));
  assert.deepEqual(w.hits, ['inner']);
  assert.equal(laterClicks, 0);
  assert.equal($('inner').dataset.linuxClickFallbackTs, '');

  // A press held longer than the stamp's window still runs only once.
  press(w, $('plain'));
  timers.advance(2000);
  release(w, $('plain'));
  click(w, $('plain'));
  assert.deepEqual(w.hits, ['inner', 'plain:plain']);

  // A click without a press (keyboard, script) runs the action through the ordinary click.
  timers.advance(1000);
  $('plain').click();
  assert.equal(w.hits.length, 3);
  assert.match(w.hits[2], /^plain:/);

  // A secondary press is left alone; so are elements without an action.
  press(w, $('plain'), 2);
  press(w, $('nothing'));
  assert.equal(w.hits.length, 3);

  // A disabled control runs nothing, at the press or at the click, nor does
  // one inside a disabled fieldset.
  for (const id of ['off', 'inset']) {
    timers.advance(1000);
    press(w, $(id));
    release(w, $(id));
    click(w, $(id));
    assert.equal(w.hits.length, 3, id);
  }
});

test('without the fallback a real click runs its action exactly once, the nearest one only', async () => {
  const { w, $ } = await clickPage('Mozilla/5.0 (Windows NT 10.0; Win64; x64)', MARKUP);
  press(w, $('inner'));
  release(w, $('inner'));
  click(w, $('inner'));
  assert.deepEqual(w.hits, ['inner']);
  click(w, $('row'));
  assert.deepEqual(w.hits, ['inner', 'row']);
  click(w, $('off'));
  assert.deepEqual(w.hits, ['inner', 'row'], 'a disabled control has no action');
});

test('Linux click fallback is not installed elsewhere; a failing action is logged and told', async () => {
  const { w, $ } = await clickPage('Mozilla/5.0 (Windows NT 10.0; Win64; x64)', MARKUP);
  press(w, $('plain'));
  assert.deepEqual(w.hits, []);
  assert.equal(w.$eval('linuxClickFallbackBound()'), false);

  const errors = [];
  const bad = await modulePage(['ui/shell/helpers.js', 'ui/shell/platform.js', 'ui/shell/services.js'], {
    html: '<button id="b" data-action="boom">b</button><button id="c" data-action="unknownAction">c</button>',
    globals: { console: { error: (...a) => errors.push(a[0]), warn() {}, log() {} } },
  });
  const told = [];
  bad.setToastSink((m, t) => told.push([m, t]));
  bad.registerActions({
    boom() {
      throw new Error('нет доступа');
    },
    later: async () => {
      throw new Error('нет места');
    },
  });
  assert.equal(bad.runInlineClickFallback(bad.document.getElementById('b')), true);
  assert.equal(errors[0], 'action boom failed:');
  assert.deepEqual(told, [['Действие не выполнено: нет доступа', 'error']]);
  bad.document.getElementById('b').setAttribute('data-action', 'later');
  bad.runInlineClickFallback(bad.document.getElementById('b'));
  await new Promise((r) => setImmediate(r));
  assert.equal(errors[1], 'action later failed:', 'a rejected action too');
  assert.deepEqual(told[1], ['Действие не выполнено: нет места', 'error']);
  assert.equal(bad.runInlineClickFallback(bad.document.getElementById('c')), false, 'no such action');
  assert.equal(bad.runInlineClickFallback(bad.document.getElementById('nothing')), false);
});

async function pinchPage({ smooth, threeD } = {}) {
  const timers = fakeTimers();
  const w = await modulePage(['ui/shell/helpers.js', 'ui/app/pinch.js', 'ui/raster/map-view.js'], {
    html:
      '<div id="map" style="position:absolute;left:0;top:50px;width:800px;height:500px">' +
      '<div class="leaflet-control" id="ctrl">+</div><div id="pane"></div></div>' +
      '<div class="modal-overlay open" id="ov"><div class="modal" id="win">w</div></div><div id="toolbar"></div>',
    timers,
    globals: { console: quiet, L: { point: (x, y) => ({ x, y }) } },
  });
  const calls = [];
  const mapEl = w.document.getElementById('map');
  mapEl.getBoundingClientRect = () => ({ left: 0, top: 50, width: 800, height: 500 });
  w.setMapForTests(
    {
      zoom: 10,
      getContainer: () => mapEl,
      getZoom() {
        return this.zoom;
      },
      _limitZoom: (z) => Math.max(1, Math.min(22, z)),
      setZoomAround(pt, z, o) {
        calls.push(['zoomAround', pt.x, pt.y, z, o.animate]);
        this.zoom = z;
      },
    },
    smooth ? { pinch: (...a) => calls.push(['pinch', ...a]) } : null
  );
  if (threeD) {
    // The 3-D view, a later feature, as it registers itself.
    (await w.import('ui/shell/features.js')).registerFeature('view3d', {
      isOpen: () => true,
      _view: {
        ml: {
          getZoom: () => 5,
          getContainer: () => mapEl,
          unproject: (p) => ({ at: p }),
          easeTo: (o) => calls.push(['easeTo', o.zoom, o.duration]),
        },
      },
    });
  }
  w.target = 'pane';
  w.document.elementFromPoint = () => w.document.getElementById(w.target);
  return { w, timers, calls };
}

test('a pinch over the map goes to the smooth zoom; a one-event gesture begins and ends at once', async () => {
  const { w, calls } = await pinchPage({ smooth: true });
  w.ovdPinch(1, 1.5, 100, 200);
  w.ovdPinch(1, 2, 300, 300);
  w.ovdPinch(2, 2, 300, 300);
  assert.deepEqual(calls, [
    ['pinch', 0, 1.5, 100, 200],
    ['pinch', 1, 2, 300, 300],
    ['pinch', 2, 2, 300, 300],
  ]);
  calls.length = 0;
  w.ovdPinch(2, 1.2, 10, 60);
  assert.deepEqual(calls, [
    ['pinch', 0, 1.2, 10, 60],
    ['pinch', 2, 1.2, 10, 60],
  ]);
  assert.equal(w.$eval('ovdPinchState.target'), null);
});

test('a pinch that begins over a window, a map control or the toolbar zooms nothing', async () => {
  for (const where of ['win', 'ctrl', 'toolbar']) {
    const { w, calls } = await pinchPage({ smooth: true });
    w.target = where;
    w.ovdPinch(0, 1.1, 10, 10);
    w.target = 'pane';
    w.ovdPinch(1, 1.5, 10, 10);
    w.ovdPinch(2, 1.5, 10, 10);
    assert.deepEqual(calls, [], where + ': also when the fingers then move over the map');
    w.ovdPinch(1, 1.2, 10, 10);
    assert.deepEqual(calls, [['pinch', 0, 1.2, 10, 10]], 'the next gesture starts afresh');
  }
});

test('without the smooth zoom one step per frame; cancel keeps the last frame, end applies the final scale', async () => {
  const { w, timers, calls } = await pinchPage();
  w.ovdPinch(0, 1, 400, 300);
  w.ovdPinch(1, 2, 400, 300);
  w.ovdPinch(1, 4, 400, 300);
  assert.equal(timers.pendingFrames(), 1, 'updates of one frame coalesce');
  timers.flushFrames();
  assert.deepEqual(calls, [['zoomAround', 400, 250, 12, false]]);
  w.ovdPinch(1, 8, 400, 300);
  w.ovdPinch(3, 8, 400, 300);
  assert.equal(timers.pendingFrames(), 0);
  assert.equal(calls.length, 1, 'a cancel applies nothing more');
  w.ovdPinch(0, 1, 400, 300);
  w.ovdPinch(2, 0.5, 400, 300);
  assert.deepEqual(calls[1], ['zoomAround', 400, 250, 11, false]);
  w.ovdPinch(0, 0, 400, 300);
  w.ovdPinch(2, 0, 400, 300); // scale 0 counts as 1: no change
  assert.equal(calls.length, 2);
});

test('with the 3-D view open a pinch anywhere zooms the 3-D view', async () => {
  const { w, timers, calls } = await pinchPage({ smooth: true, threeD: true });
  w.target = 'win';
  w.ovdPinch(0, 2, 10, 60);
  timers.flushFrames();
  w.ovdPinch(2, 4, 10, 60);
  assert.deepEqual(calls, [
    ['easeTo', 6, 0],
    ['easeTo', 7, 0],
  ]);
});

test('page zoom keys lose their default action outside text fields', async () => {
  const w = await modulePage(['ui/shell/helpers.js', 'ui/app/pinch.js'], {
    html: '<input id="f"><div id="e" contenteditable="true"><b id="eb">x</b></div><div id="d"></div>',
  });
  w.initPinch();
  const send = (id, init) => {
    const e = new w.KeyboardEvent('keydown', Object.assign({ bubbles: true, cancelable: true }, init));
    w.document.getElementById(id).dispatchEvent(e);
    return e.defaultPrevented;
  };
  const cases = [
    ['d', { key: '0', ctrlKey: true }, true],
    ['d', { key: '+', metaKey: true }, true],
    ['d', { key: '=', ctrlKey: true }, true],
    ['d', { key: '-', ctrlKey: true }, true],
    ['d', { key: '_', ctrlKey: true, shiftKey: true }, true],
    ['d', { key: '0', ctrlKey: true, altKey: true }, false],
    ['d', { key: '0' }, false],
    ['d', { key: '1', ctrlKey: true }, false],
    ['f', { key: '0', ctrlKey: true }, false],
    ['eb', { key: '0', ctrlKey: true }, false],
  ];
  for (const [id, init, want] of cases) assert.equal(send(id, init), want, id + JSON.stringify(init));
  // (happy-dom's WheelEvent drops modifier keys; a MouseEvent of type wheel keeps them)
  const wheel = new w.MouseEvent('wheel', { ctrlKey: true, bubbles: true, cancelable: true });
  w.document.getElementById('f').dispatchEvent(wheel);
  assert.equal(wheel.defaultPrevented, true);
  const plain = new w.MouseEvent('wheel', { bubbles: true, cancelable: true });
  w.document.getElementById('d').dispatchEvent(plain);
  assert.equal(plain.defaultPrevented, false);
});

test('a data-action the page did not register belongs to its own listener: neither run nor swallowed', async () => {
  const { w, timers, $ } = await clickPage(
    'Mozilla/5.0 (X11; Linux x86_64)',
    MARKUP + '<div id="panel"><button id="foreign" data-action="close">x</button></div>'
  );
  let own = 0;
  let closed = 0;
  w.close = () => {
    closed++;
  };
  $('panel').addEventListener('click', (e) => {
    if (e.target.closest('[data-action="close"]')) own++;
  });
  timers.advance(1000);
  press(w, $('foreign'));
  release(w, $('foreign'));
  click(w, $('foreign'));
  assert.equal(own, 1, 'the panel gets its click');
  assert.equal(closed, 0, 'no window function runs by that name');
  assert.deepEqual(w.hits, []);
});
