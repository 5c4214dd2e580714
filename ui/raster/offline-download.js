/* Area download: the download window (the area's layers, zooms, file and
 * estimate) and its start. The download runs in offline-download-run.js
 * by one of its three roads; the area is picked on the map by
 * offline-area.js.
 */

import { currentBaseLayerName, dlLayerList, dlOverlayList, ovEsc } from './map-layers.js';
import {
  downloadFileName,
  downloadSizeBytes,
  downloadWarning,
  estimateTiles,
  getNativeDownloadLayerSource,
  ruNumber,
} from './offline-geometry.js';
import {
  abortDownload,
  dlAskSavePath,
  dlEl,
  dlSetProgress,
  dlSetText,
  dlShowProgress,
  downloadTilesNative,
  downloadTilesPage,
  sqlitedbTargetName,
  stopTileDownload,
} from './offline-download-run.js';
import {
  areaHull,
  areaPicking,
  areaPolygon,
  dlClearSelection,
  endAreaPicking,
  finishAreaPolygon,
  startAreaPick,
  undoPolygonPoint,
} from './offline-area.js';
import { catalogMaxZoom, getLayerAvailableMaxZoom, layerDisplayName, tileCatalog } from './tiles-sources.js';
import { isAppRuntime } from '../shell/bridge.js';
import { publish, publishBinding, registerActions, showToast } from '../shell/services.js';
import { closeModal, openModal } from '../shell/windows.js';
import { POINTS, TILES, countOf } from '../shell/ru-format.js';

let _dlBounds = null;
let tileDownloadRunning = false;

// The picked polygon: the download window opens over its bounds.
function finishPolygon() {
  const bounds = finishAreaPolygon();
  if (bounds) openDownloadSettings(bounds);
}

export { areaSelection, dlClearSelection } from './offline-area.js';

export function startAreaSelect() {
  startAreaPick(cancelAreaSelect);
}

export function cancelAreaSelect() {
  endAreaPicking();
  dlClearSelection();
  _dlBounds = null;
}

// ---- the download window ----

function dlCatalogBase() {
  return tileCatalog && tileCatalog.base.length ? tileCatalog.base : null;
}

function dlCatalogOverlays() {
  return tileCatalog && tileCatalog.overlays.length ? tileCatalog.overlays : null;
}

function openDownloadSettings(bounds) {
  _dlBounds = bounds;
  let sw = bounds.getSouthWest();
  let ne = bounds.getNorthEast();
  let areaTitle =
    areaPolygon() && areaPolygon().length >= 3 ? 'Полигон (' + countOf(areaPolygon().length, POINTS) + ')' : 'Область';
  let box = dlEl('dl-area-info');
  if (box) {
    box.innerHTML =
      '<div class="dl-area-title">' +
      ovEsc(areaTitle) +
      '</div>' +
      '<div>SW: ' +
      sw.lat.toFixed(4) +
      ', ' +
      sw.lng.toFixed(4) +
      '</div>' +
      '<div>NE: ' +
      ne.lat.toFixed(4) +
      ', ' +
      ne.lng.toFixed(4) +
      '</div>';
  }
  let cb = dlCatalogBase();
  let list = dlEl('dl-layer-list');
  if (list) {
    let names = cb
      ? cb.map(function (e) {
          return { label: e.label, text: layerDisplayName(e.label) + ' (z' + catalogMaxZoom(e, 18) + ')' };
        })
      : dlLayerList.map(function (n) {
          return { label: n, text: n };
        });
    list.innerHTML = names
      .map(function (n) {
        return (
          '<label class="dl-layer-opt"><input type="radio" name="dl-layer" value="' +
          ovEsc(n.label) +
          '"' +
          (n.label === currentBaseLayerName ? ' checked' : '') +
          '> <span>' +
          ovEsc(n.text) +
          '</span></label>'
        );
      })
      .join('');
  }
  let sel2 = dlEl('dl-layer2-select');
  if (sel2) {
    let second = cb
      ? cb.map(function (e) {
          return { label: e.label, text: layerDisplayName(e.label) };
        })
      : dlLayerList.map(function (n) {
          return { label: n, text: n };
        });
    sel2.innerHTML =
      '<option value="">— нет —</option>' +
      second
        .map(function (n) {
          return '<option value="' + ovEsc(n.label) + '">' + ovEsc(n.text) + '</option>';
        })
        .join('');
    sel2.value = '';
  }
  onDlLayer2Change();
  let ovl = dlEl('dl-overlay-list');
  if (ovl) {
    let co = dlCatalogOverlays();
    let ovs = co
      ? co.map(function (e) {
          return { label: e.label, op: typeof e.opacity === 'number' ? Math.round(e.opacity * 100) : 70 };
        })
      : dlOverlayList.map(function (n) {
          return { label: n, op: 70 };
        });
    ovl.innerHTML = ovs
      .map(function (o) {
        return (
          '<div class="dl-overlay-row"><label><input type="checkbox" class="dl-overlay-cb" value="' +
          ovEsc(o.label) +
          '"> ' +
          ovEsc(layerDisplayName(o.label)) +
          '</label><input type="range" class="dl-overlay-op" min="10" max="100" value="' +
          o.op +
          '" data-overlay="' +
          ovEsc(o.label) +
          '"><span class="dl-overlay-pct">' +
          o.op +
          '%</span></div>'
        );
      })
      .join('');
  }
  dlShowProgress(false);
  openModal('modal-download-settings');
  updateDownloadEstimate();
}

function cancelDownloadSettings() {
  abortDownload();
  closeModal('modal-download-settings');
  dlClearSelection();
  _dlBounds = null;
}

function dlZoomInputs() {
  return { min: dlEl('dl-zoom-min'), max: dlEl('dl-zoom-max') };
}

function dlZoomLabels() {
  let z = dlZoomInputs();
  if (z.min) dlSetText('dl-zoom-min-val', z.min.value);
  if (z.max) dlSetText('dl-zoom-max-val', z.max.value);
}

function onDlZoomMinChange() {
  let z = dlZoomInputs();
  if (z.min && z.max && Number(z.min.value) > Number(z.max.value)) z.max.value = z.min.value;
  dlZoomLabels();
  updateDownloadEstimate();
}

function onDlZoomMaxChange() {
  let z = dlZoomInputs();
  if (z.min && z.max && Number(z.max.value) < Number(z.min.value)) z.min.value = z.max.value;
  dlZoomLabels();
  updateDownloadEstimate();
}

function onDlLayer2Change() {
  let sel = dlEl('dl-layer2-select');
  let row = dlEl('dl-layer2-opacity-row');
  if (row) row.style.display = sel && sel.value ? '' : 'none';
}

function onDlLayer2OpacityInput(el) {
  dlSetText('dl-layer2-opacity-val', el.value + '%');
}

function getSelectedBaseLayer() {
  let r = document.querySelector('#dl-layer-list input[name=dl-layer]:checked');
  return r ? r.value : currentBaseLayerName;
}

function getSelectedOverlays() {
  return Array.prototype.map.call(document.querySelectorAll('#dl-overlay-list .dl-overlay-cb:checked'), function (cb) {
    return cb.value;
  });
}

function getOverlayOpacities() {
  let out = {};
  document.querySelectorAll('#dl-overlay-list .dl-overlay-op').forEach(function (r) {
    out[r.dataset.overlay] = Number(r.value) / 100;
  });
  return out;
}

function dlSecondBase() {
  let sel = dlEl('dl-layer2-select');
  return sel && sel.value ? sel.value : '';
}

function applyDownloadZoomLimit() {
  let names = [getSelectedBaseLayer()];
  let l2 = dlSecondBase();
  if (l2) names.push(l2);
  names = names.concat(getSelectedOverlays());
  let lim = Infinity;
  names.forEach(function (n) {
    let v = getLayerAvailableMaxZoom(n);
    if (isFinite(v) && v < lim) lim = v;
  });
  if (!isFinite(lim)) lim = 18;
  lim = Math.min(18, Math.max(1, lim));
  let z = dlZoomInputs();
  if (z.min && z.max) {
    z.min.max = String(lim);
    z.max.max = String(lim);
    if (Number(z.max.value) > lim) z.max.value = String(lim);
    if (Number(z.min.value) > lim) z.min.value = String(lim);
    if (Number(z.min.value) > Number(z.max.value)) z.min.value = z.max.value;
  }
  dlZoomLabels();
  return lim;
}

function dlBoundsBox() {
  if (!_dlBounds) return null;
  return {
    north: _dlBounds.getNorth(),
    south: _dlBounds.getSouth(),
    west: _dlBounds.getWest(),
    east: _dlBounds.getEast(),
  };
}

function updateDownloadEstimate() {
  if (!_dlBounds) return null;
  applyDownloadZoomLimit();
  let z = dlZoomInputs();
  let zMin = Number(z.min ? z.min.value : 9);
  let zMax = Number(z.max ? z.max.value : 13);
  let est = estimateTiles(dlBoundsBox(), zMin, zMax, areaPolygon());
  let overlays = getSelectedOverlays();
  let bytes = downloadSizeBytes(est.total, !!dlSecondBase(), overlays.length);
  dlSetText('dl-estimate-count', countOf(est.total, TILES, ruNumber(est.total)));
  dlSetText('dl-estimate-size', '~' + (bytes / (1024 * 1024)).toFixed(1) + ' МБ');
  let w = downloadWarning(est.total, bytes);
  let wel = dlEl('dl-estimate-warning');
  if (wel) {
    wel.textContent = w ? w.text : '';
    wel.className = 'dl-warning' + (w ? ' ' + w.kind : '');
  }
  let fn = dlEl('dl-filename');
  if (fn) fn.value = downloadFileName(layerDisplayName(getSelectedBaseLayer()), overlays.length, zMin, zMax);
  return est;
}

async function downloadTiles() {
  if (tileDownloadRunning) {
    showToast('Скачивание уже идёт');
    return;
  }
  tileDownloadRunning = true;
  try {
    await downloadTilesRun();
  } finally {
    tileDownloadRunning = false;
  }
}

async function downloadTilesRun() {
  if (!_dlBounds) {
    showToast('Область не выбрана');
    return;
  }
  applyDownloadZoomLimit();
  let z = dlZoomInputs();
  let zMin = Number(z.min.value);
  let zMax = Number(z.max.value);
  if (zMin > zMax) {
    showToast('Зум "от" должен быть ≤ зум "до"');
    return;
  }
  let layerName = getSelectedBaseLayer();
  let fnEl = dlEl('dl-filename');
  let fileName = sqlitedbTargetName((fnEl && fnEl.value.trim()) || 'map.sqlitedb');
  let polygon = areaPolygon() && areaPolygon().length >= 3 ? areaPolygon().slice() : null;
  let est = estimateTiles(dlBoundsBox(), zMin, zMax, polygon);
  let fmtEl = dlEl('dl-format');
  let dlFormat = fmtEl && fmtEl.value === 'osmand' ? 'osmand' : 'locus';
  let overlays = getSelectedOverlays();
  let opacities = getOverlayOpacities();
  let layer2 = dlSecondBase();
  let op2El = dlEl('dl-layer2-opacity');
  let layer2Opacity = op2El ? Number(op2El.value) / 100 : 0.5;
  let source = getNativeDownloadLayerSource(layerName);
  let inApp = isAppRuntime();
  let savePath = null;
  if (inApp) {
    let ask = await dlAskSavePath(fileName);
    if (ask.cancelled) return;
    savePath = ask.path;
  }
  let road =
    savePath && inApp && source && !overlays.length && !layer2 ? 'native' : savePath && inApp ? 'writer' : 'page';
  dlShowProgress(true);
  dlSetProgress(0, road === 'page' ? 'Инициализация sql.js...' : 'Подготовка файла...', '');
  if (road === 'native') {
    await downloadTilesNative({
      savePath: savePath,
      layerName: layerName,
      source: source,
      zMin: zMin,
      zMax: zMax,
      est: est,
      polygon: polygon,
      dlFormat: dlFormat,
    });
  } else {
    await downloadTilesPage({
      road: road,
      savePath: savePath,
      fileName: fileName,
      layerName: layerName,
      zMin: zMin,
      zMax: zMax,
      est: est,
      polygon: polygon,
      dlFormat: dlFormat,
      overlays: overlays,
      opacities: opacities,
      layer2: layer2,
      layer2Opacity: layer2Opacity,
    });
  }
}

// The percentage beside each overlay's opacity slider follows the slider.
function showOverlayOpacity(event) {
  const t = event && event.target;
  if (t && t.classList && t.classList.contains('dl-overlay-op') && t.nextElementSibling) {
    t.nextElementSibling.textContent = t.value + '%';
  }
}

export function initOfflineDownload() {
  publish({ cancelAreaSelect, dlClearSelection });
  publishBinding('_dlHull', () => areaHull());
  publishBinding('_dlPicking', () => areaPicking());
  publish({ dlAskSavePath, dlBoundsBox, onDlZoomMaxChange, onDlZoomMinChange, openDownloadSettings, startAreaSelect });
  publishBinding('_dlPolygon', () => areaPolygon());
  registerActions({
    cancelAreaSelect,
    cancelDownloadSettings,
    downloadTiles,
    finishPolygon,
    onDlLayer2Change,
    onDlLayer2OpacityInput,
    onDlZoomMaxChange,
    onDlZoomMinChange,
    showOverlayOpacity,
    startAreaSelect,
    stopTileDownload,
    undoPolygonPoint,
    updateDownloadEstimate,
  });
}
