'use strict';
// The waypoint canvas reaches inside Leaflet in one file
// (ui/objects/waypoint-canvas/leaflet-inside.js): here each of those
// fields and methods is tried on the Leaflet the page is built with
// (node_modules/leaflet, pinned in package.json). A Leaflet that no longer
// has one fails here, by name, rather than leaving the canvas's markers
// off the map or drawn twice.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { featurePage, ROOT } = require('./lib/page-modules');

const PINNED = require(path.join(ROOT, 'node_modules', 'leaflet', 'package.json')).version;

let page;
let I;
let w;

test.before(async () => {
  page = await featurePage('<div id="map"></div><div id="other"></div>');
  w = page.window;
  for (const id of ['map', 'other']) {
    const el = w.document.getElementById(id);
    Object.defineProperty(el, 'clientWidth', { get: () => 400 });
    Object.defineProperty(el, 'clientHeight', { get: () => 300 });
  }
  // As a browser with 3D transforms: the map animates its zooms.
  page.$eval('L.Browser.any3d = true; var map = L.map("map").setView([55.75, 37.6], 12);');
  I = await page.import('ui/objects/waypoint-canvas/leaflet-inside.js');
});

const L = () => page.window.L;
const map = () => page.$eval('map');
const what = (name) => `Leaflet ${PINNED}: ${name}`;

test('the pinned Leaflet is the one the page is built with', () => {
  assert.equal(L().version, PINNED, 'the Leaflet run by the page tests is not node_modules/leaflet');
});

test('a map says whether it has a view and animates zooms, and knows it is in one', async () => {
  assert.equal(I.mapLoaded(map()), true, what('map._loaded after setView'));
  assert.equal(I.mapLoaded(L().map(w.document.getElementById('other'))), false, what('map._loaded before a view'));
  assert.equal(I.zoomAnimated(map()), true, what('map._zoomAnimated'));
  assert.equal(I.zoomAnimating(map()), false, what('map._animatingZoom at rest'));
  const during = await new Promise((resolve) => {
    map().once('zoomanim', () => resolve(I.zoomAnimating(map())));
    map().setZoom(13);
  });
  assert.equal(during, true, what('map._animatingZoom during zoomanim'));
  await new Promise((resolve) => map().once('zoomend', resolve));
});

test("a layer listed on the map quietly is on it for every caller and leaves by Leaflet's own removeLayer", () => {
  const m = L().marker([55.75, 37.6]);
  I.presetLayerFields(m);
  assert.equal(I.mapOf(m), null, what('layer._map before the map'));
  assert.equal(I.listOnMap(m, map()), true);
  assert.equal(I.listOnMap(m, map()), false, 'listed once');
  assert.equal(map().hasLayer(m), true, what('map._layers'));
  assert.equal(I.mapOf(m), map(), what('layer._map'));
  let listed = false;
  map().eachLayer((l) => {
    if (l === m) listed = true;
  });
  assert.ok(listed, what('map._layers seen by eachLayer'));
  let removed = 0;
  m.onRemove = () => removed++;
  map().removeLayer(m);
  assert.equal(map().hasLayer(m), false);
  assert.equal(removed, 1, what('removeLayer calls onRemove of a layer whose _map is set'));
  assert.equal(I.mapOf(m), null, what('removeLayer clears layer._map'));
});

test("markers and circles made by their initialisers behave as Leaflet's own", () => {
  const m = Object.create(L().Marker.prototype);
  const own = Object.create(L().Marker.prototype.options);
  I.initMarkerWith(m, own, [55.76, 37.61]);
  I.presetLayerFields(m);
  assert.deepEqual([m.getLatLng().lat, m.getLatLng().lng], [55.76, 37.61], what('marker._latlng'));
  assert.equal(I.latLngOf(m), m.getLatLng(), what('marker._latlng is what getLatLng gives'));
  m.addTo(map());
  assert.equal(I.hasIcon(m), true, what('marker._icon once on the map'));
  map().removeLayer(m);
  assert.equal(I.hasIcon(m), false, what('marker._icon gone with the marker'));

  const c = Object.create(L().Circle.prototype);
  I.initCircleWith(c, Object.assign(Object.create(L().Circle.prototype.options), { radius: 30 }), [55.75, 37.6]);
  I.presetLayerFields(c);
  I.forgetRenderer(c);
  assert.equal(c.getRadius(), 30, what('circle._mRadius is getRadius'));
  assert.equal(I.radiusOf(c), 30);
  assert.throws(() => I.initCircleWith(Object.create(L().Circle.prototype), { radius: NaN }, [0, 0]), /NaN/);
  I.listOnMap(c, map());
  I.ensureRenderer(c, map());
  L().Circle.prototype.onAdd.call(c, map());
  assert.ok(
    c.getElement() && c.getElement().ownerDocument === w.document,
    what('circle._renderer drawn by Path.onAdd')
  );
  map().removeLayer(c);
  assert.equal(c.getElement().parentNode, null, 'the circle leaves its renderer');
});

test('a marker being dragged is known by its draggable', async () => {
  const m = L().marker([55.75, 37.6], { draggable: true }).addTo(map());
  assert.equal(I.markerDragged(m), false, what('no drag yet'));
  const send = (type, target, x, y) => {
    const e = new w.MouseEvent(type, {
      bubbles: true,
      cancelable: true,
      clientX: x,
      clientY: y,
      button: 0,
      buttons: 1,
    });
    // Leaflet's drag starts on `which` (happy-dom has none).
    Object.defineProperty(e, 'which', { value: 1 });
    target.dispatchEvent(e);
  };
  const seen = [];
  m.on('drag', () => seen.push(I.markerDragged(m)));
  send('mousedown', m.getElement(), 100, 100);
  send('mousemove', map().getContainer(), 120, 110);
  send('mousemove', map().getContainer(), 130, 115);
  assert.ok(seen.length > 0 && seen.every(Boolean), what('marker.dragging._draggable._moving during the drag'));
  send('mouseup', map().getContainer(), 130, 115);
  assert.equal(I.markerDragged(m), false, what('the drag over'));
  map().removeLayer(m);
});

test("classes: init hooks where Leaflet keeps them, the element's and the path's methods by their names", () => {
  // Init hooks run where a class of the chain has any, and only there.
  const Hooked = L().Marker.extend({});
  Hooked.addInitHook(function () {
    this.hooked = true;
  });
  const Many = I.manyObjectsClass(Hooked);
  const a = new Many([55.75, 37.6]);
  assert.equal(a.hooked, true, what('Class._initHooks'));
  assert.ok(a instanceof L().Marker);
  const Plain = I.manyObjectsClass(L().Marker.extend({}));
  const b = new Plain([55.75, 37.6]);
  assert.equal(b._initHooksCalled, true, what('_initHooksCalled'));
  const Sub = Plain.extend({
    initialize(ll) {
      L().Marker.prototype.initialize.call(this, ll);
      this.sub = true;
    },
  });
  assert.equal(new Sub([1, 2]).sub, true, 'a class extended from one stays one');

  // The element's hooks run when Leaflet makes and removes a marker's element.
  const calls = [];
  const WithIcon = L().Marker.extend(
    I.iconHooks({
      made() {
        calls.push('made:' + !!this._icon);
      },
      added() {
        calls.push('added:' + !!this._icon);
      },
      removing() {
        calls.push('removing:' + !!this._icon);
      },
    })
  );
  const m = new WithIcon([55.75, 37.6]).addTo(map());
  map().removeLayer(m);
  assert.deepEqual(calls, ['made:false', 'added:true', 'removing:true'], what('Marker._initIcon, _removeIcon'));

  // The path's projection is skipped while the canvas draws the circle.
  for (const elsewhere of [true, false]) {
    const C = L().Circle.extend(I.pathHooks(() => elsewhere));
    const c = new C([55.75, 37.6], { radius: 30 }).addTo(map());
    assert.equal(
      c._point === undefined,
      elsewhere,
      what(`Circle._project, _reset, _update called by the map (${elsewhere ? 'skipped' : 'run'})`)
    );
    map().removeLayer(c);
  }
});
