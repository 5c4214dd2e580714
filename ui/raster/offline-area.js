/* The area of an area download picked on the map: three to eight points,
 * their hull drawn as they are added, and the finished polygon the download
 * window opens over.
 */
import { map } from './map-view.js';
import { grahamScan } from './offline-geometry.js';
import { showToast } from '../shell/services.js';
import { callFeature } from '../shell/features.js';

let _dlPoints = [];
let _dlMarkers = [];
let _dlHull = null;
let _dlPicking = false;
let _dlPolygon = null;
let _dlPickHandlers = null;

function dlUpdateToolbar() {
  let count = document.getElementById('polygon-count');
  if (count) count.textContent = _dlPoints.length + ' / 8 точек';
  let done = document.getElementById('btn-polygon-done');
  if (done) done.disabled = _dlPoints.length < 3;
}

function dlRedrawHull() {
  if (_dlHull) {
    map.removeLayer(_dlHull);
    _dlHull = null;
  }
  if (_dlPoints.length < 3) return;
  let hull = grahamScan(
    _dlPoints.map(function (p) {
      return { lat: p.lat, lng: p.lng };
    })
  );
  _dlHull = L.polygon(
    hull.map(function (p) {
      return [p.lat, p.lng];
    }),
    {
      color: '#e0a050',
      weight: 2,
      dashArray: '6,4',
      fill: true,
      fillColor: '#e0a050',
      fillOpacity: 0.15,
      interactive: false,
    }
  ).addTo(map);
}

export function dlClearSelection() {
  _dlMarkers.forEach(function (m) {
    map.removeLayer(m);
  });
  _dlMarkers = [];
  if (_dlHull) map.removeLayer(_dlHull);
  _dlHull = null;
  _dlPoints = [];
  _dlPolygon = null;
}

export function endAreaPicking() {
  if (!_dlPicking) return;
  _dlPicking = false;
  let c = map.getContainer();
  c.style.cursor = '';
  map.dragging.enable();
  if (_dlPickHandlers) {
    map.off('click', _dlPickHandlers.click);
    document.removeEventListener('keydown', _dlPickHandlers.key);
  }
  _dlPickHandlers = null;
  let tb = document.getElementById('polygon-toolbar');
  if (tb) tb.style.display = 'none';
}

// `onCancel`: what Escape does (the download window's cancel, which also
// forgets its area).
export function startAreaPick(onCancel) {
  if (callFeature('modes', 'focusActiveGeometrySession')) return;
  if (_dlPicking) return;
  callFeature('roadRouting', 'cancelRoutePick', true);
  dlClearSelection();
  _dlPicking = true;
  map.getContainer().style.cursor = 'crosshair';
  map.dragging.disable();
  _dlPickHandlers = {
    click: function (e) {
      if (_dlPoints.length >= 8) {
        showToast('Максимум 8 точек');
        return;
      }
      _dlPoints.push(e.latlng);
      _dlMarkers.push(
        L.circleMarker(e.latlng, {
          radius: 7,
          color: '#e0a050',
          fillColor: '#e0a050',
          fillOpacity: 0.85,
          weight: 2,
          pane: 'markerPane',
        }).addTo(map)
      );
      dlRedrawHull();
      dlUpdateToolbar();
    },
    key: function (e) {
      if (e.key === 'Escape') onCancel();
    },
  };
  map.on('click', _dlPickHandlers.click);
  document.addEventListener('keydown', _dlPickHandlers.key);
  let tb = document.getElementById('polygon-toolbar');
  if (tb) tb.style.display = '';
  dlUpdateToolbar();
  showToast('Кликайте на карту для выделения области (3-8 точек). Escape — отмена.');
}

export function undoPolygonPoint() {
  if (!_dlPoints.length) return;
  _dlPoints.pop();
  let m = _dlMarkers.pop();
  if (m) map.removeLayer(m);
  dlRedrawHull();
  dlUpdateToolbar();
}

// The picked points' hull as the download polygon, and its bounds; null
// (and the pick goes on) while they make none.
export function finishAreaPolygon() {
  if (_dlPoints.length < 3) return null;
  let hull = grahamScan(
    _dlPoints.map(function (p) {
      return { lat: p.lat, lng: p.lng };
    })
  );
  if (hull.length < 3) {
    showToast('Точки лежат на одной линии — добавьте ещё точку в стороне');
    return null;
  }
  endAreaPicking();
  _dlPolygon = hull;
  return L.latLngBounds(
    hull.map(function (p) {
      return [p.lat, p.lng];
    })
  );
}

// The download area on the map now: its points' markers and its outline
// (layers the working-objects tools hide and count), and whether a pick is
// under way.
export function areaSelection() {
  return { layers: _dlHull ? _dlMarkers.concat([_dlHull]) : _dlMarkers.slice(), picking: _dlPicking };
}

// The picked polygon (the hull of the points), once the pick is finished.
export function areaPolygon() {
  return _dlPolygon;
}

export function areaHull() {
  return _dlHull;
}

export function areaPicking() {
  return _dlPicking;
}
