/* The page's door to files: the open dialog (or the browser's file input)
   handing files to the readers, the remembered folders (through the
   exporter of files-exporter.js), the registry of opened files
   shown in the window "Файлы", the save-format menu of the object windows,
   the window for a chosen GPX mix, and files dropped onto the map. */

import { OvFilesModel } from './files-model.js';
import { downloadText, appendExportLog, ovdDialogDir, ovdRememberDir, normalizeFileFormat } from './files-exporter.js';
import { OvGpxFormat } from './gpx-format.js';
import { gpxReaderWorkerAvailable, readGpxOffThread } from './gpx-reader.js';
import { dropReader, FORMATS, formatOf } from './formats.js';
import { buildGPXWithData, exportWaypointSelection, gpxWaypointData } from './gpx.js';
import { OvOziFormat } from './ozi-format.js';
import {
  beginFileBatch,
  endFileBatch,
  fileBatchPause,
  fileBatchProgress,
  loadedSourceFiles,
  pruneLoadedSourceFiles,
  renderLoadedSourceFiles,
  setLoadedSourceFiles,
} from './source-files.js';
import { routes } from '../objects/routes.js';
import { trackPointCount } from '../objects/track-store.js';
import { tracks } from '../objects/tracks.js';
import { waypointSets, waypoints } from '../objects/waypoints.js';
import { installOfflineMapBrowserFile, registerOfflineMapPath } from '../raster/offline-import.js';
import { isOfflineMapFileName } from '../raster/offline-library-model.js';
import { isAppRuntime, nativeHost, onEventsLost } from '../shell/bridge.js';
import { ovdConfirm } from '../shell/dialogs.js';
import { ovdSessionRestoreDone, ovdWhenRestoreFinished, safeCssColor } from '../shell/helpers.js';
import { afterNextPaint, escapeHtml, publish, publishBinding, registerActions, showToast } from '../shell/services.js';
import { closeModal, onModalOpen, openModal } from '../shell/windows.js';
import { callFeature, registerFeature } from '../shell/features.js';
import { POINTS, ROUTES, TRACKS, countOf } from '../shell/ru-format.js';

let saveGpxChoice = null;

// ---- reading files ---------------------------------------------------------------

// File bytes → text: GPX by its declared encoding, OziExplorer files as
// UTF-8 or else windows-1251, anything else as UTF-8.
function ovdDecodeFileBytes(bytes, format) {
  if (format === 'gpx') return OvGpxFormat.decodeXmlBytes(bytes);
  if (format === 'wpt' || format === 'plt' || format === 'rte') return OvOziFormat.decodeOziBytes(bytes);
  return new TextDecoder('utf-8').decode(bytes);
}

// Why a file of this format and size is not read at all, or null: each
// format has a size no real file of it reaches.
function ovdFileRefusal(format, size) {
  let why = null;
  if (format === 'gpx') {
    if (size > OvGpxFormat.MAX_BYTES) why = OvGpxFormat.tooBig(size);
  } else if (OvOziFormat.MAX_BYTES[format]) {
    if (size > OvOziFormat.MAX_BYTES[format]) why = OvOziFormat.tooBig(format, size);
  }
  return why;
}

class OvdFileRefused extends Error {}

// A file's text, read only when it is a regular file within its format's
// size (a refusal names the reason).
export async function ovdReadFileText(path, format) {
  const fs = await ovdCheckedFs(path, format);
  if (fs && typeof fs.readFile === 'function') return ovdDecodeFileBytes(await fs.readFile(path), format);
  return fs.readTextFile(path);
}

// The host's files once the path is known to be a file to read.
async function ovdCheckedFs(path, format) {
  const fs = nativeHost() && nativeHost().fs;
  if (fs && typeof fs.stat === 'function') {
    const st = await fs.stat(path);
    if (!st || st.isFile === false) throw new OvdFileRefused('это не обычный файл');
    const why = ovdFileRefusal(format, Number(st.size) || 0);
    if (why) throw new OvdFileRefused(why);
  }
  return fs;
}

// A GPX file of a batch: its text and its reading from the reader's worker
// ({ text, parsed }), or its text alone where the page reads it itself.
async function ovdReadGpxForBatch(path) {
  const fs = await ovdCheckedFs(path, 'gpx');
  if (!fs || typeof fs.readFile !== 'function' || !gpxReaderWorkerAvailable()) return ovdReadFileText(path, 'gpx');
  const bytes = await fs.readFile(path);
  return (await readGpxOffThread(bytes)) || ovdDecodeFileBytes(bytes, 'gpx');
}

// Reading and parsing a big file holds the page for seconds: the notice is
// painted first, so the user sees the open has begun. A busy machine can take
// far longer than a frame to paint it; only a frame that never comes (the
// window gone from the screen) lets the reading start unpainted.
const OVD_READING_PAINT_WAIT_MS = 3000;
async function ovdShowReading(name) {
  showToast('Чтение файла ' + name + '…');
  await afterNextPaint(OVD_READING_PAINT_WAIT_MS);
}

function ovdRefusedToast(name, why) {
  showToast('Файл ' + name + ' не загружен: ' + why, 'error');
}

// Why a file was not read, in Russian (an English cause is only logged).
function ovdReadFailureText(e) {
  return OvFilesModel.russianErrorText(e) || 'файл не удалось прочитать';
}

// A file the user asked for that was not read: said, and its cause logged.
function ovdFileNotLoaded(name, e) {
  console.warn('File not read:', name, e);
  ovdRefusedToast(name, ovdReadFailureText(e));
}

function filesAcceptExtensions(accept) {
  const out = [];
  for (const part of String(accept || '').split(',')) {
    const e = part.trim().replace(/^\./, '').toLowerCase();
    if (e && !out.includes(e)) out.push(e);
  }
  return out;
}

// Whether the reader took the file; its failure is said and logged. A file
// opened while the session is being restored is read once the restore has
// ended, beside the restored objects: the restore replaces the page's
// objects, and with them the file's.
async function filesRunCallback(callback, text, name, meta) {
  if (!ovdSessionRestoreDone()) {
    showToast('Файл ' + name + ' откроется, когда восстановится сессия');
    await ovdWhenRestoreFinished();
  }
  try {
    await callback(text, name, meta);
    return true;
  } catch (e) {
    console.error('File reader failed:', name, e);
    showToast('Ошибка чтения файла ' + name + ': ' + ovdReadFailureText(e), 'error');
    return false;
  }
}

function openFileHtmlFallback(accept, callback) {
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = accept;
  input.multiple = true;
  input.style.display = 'none';
  input.addEventListener('change', async () => {
    const files = Array.from(input.files || []);
    for (const file of files) {
      try {
        const format = normalizeFileFormat(file.name);
        const why = ovdFileRefusal(format, file.size);
        if (why) {
          ovdRefusedToast(file.name, why);
          continue;
        }
        if (!(await ovdMayLoadAgain(file.name, file.name))) continue;
        await ovdShowReading(file.name);
        const text = ovdDecodeFileBytes(new Uint8Array(await file.arrayBuffer()), format);
        filesRunCallback(callback, text, file.name, { path: file.name, format });
      } catch (e) {
        ovdFileNotLoaded(file.name, e);
      }
    }
    input.remove();
    callFeature('session', 'saveState', { fileDelay: 1000 });
  });
  document.body.appendChild(input);
  input.click();
}

// Whether objects read from a registry entry are still in the lists.
function ovdSourceObjectsLive(entry) {
  const ids = (entry && entry.entityIds) || {};
  const has = (list, idOf, wanted) =>
    Array.isArray(wanted) && wanted.length > 0 && (list || []).some((o) => wanted.includes(String(idOf(o))));
  return (
    has(waypoints, (m) => m && m.wpData && m.wpData.id, ids.waypoints) ||
    has(tracks, (t) => t && t.id, ids.tracks) ||
    has(routes, (r) => r && r.id, ids.routes)
  );
}

// A file whose objects are on the map already is read again only when the
// user says so: a second reading adds every object of it once more.
async function ovdMayLoadAgain(name, path) {
  const key = OvFilesModel.sourceKey(normalizeFileFormat(name), path || null, name);
  const open = loadedSourceFiles.some((e) => e && e.key === key && ovdSourceObjectsLive(e));
  if (!open) return true;
  return !!(await ovdConfirm(
    'Файл «' + name + '» уже открыт. Загрузить его ещё раз? Его точки, треки и маршруты появятся на карте второй раз.',
    'Файл уже открыт',
    'Загрузить ещё раз'
  ));
}

// One chosen file: its text to the callback, or the refusal shown. The name
// is the path's last part, known without asking the host: right after a
// dialog closes the host can take a while to answer, and the reading notice
// waits for nothing but the paint.
// In a batch the notice is the batch's progress, and the text may have been
// asked for already (`reading`, the file read while the last was made into
// objects).
async function ovdLoadPath(path, callback, batch, reading) {
  const name = OvFilesModel.fileNameOf(path);
  const format = normalizeFileFormat(name);
  if (!(await ovdMayLoadAgain(name, path))) return false;
  if (!batch) await ovdShowReading(name);
  let text;
  let parsed = null;
  try {
    text = await (reading || ovdReadFileText(path, format));
  } catch (e) {
    if (e instanceof OvdFileRefused) ovdRefusedToast(name, e.message);
    else ovdFileNotLoaded(name, e);
    return false;
  }
  if (typeof text !== 'string') ({ text, parsed } = text);
  // A reader given the batch reads the file in slices between frames, or
  // takes the reading the worker made (`parsed`).
  return filesRunCallback(callback, text, name, batch ? { path, format, batch, parsed } : { path, format });
}

// Texts asked for ahead of the file being made into objects.
const BATCH_READ_AHEAD = 6;

// The files the open dialog chose, read by `callback`. Several are one
// batch: read one after another (the next files' texts asked for while a
// file's objects are made), a frame painted between files so that the map
// answers throughout, the progress in the notice, and what the load does
// for the whole page done once at the end (source-files.js). One save of
// the session follows.
async function openChosenFiles(paths, callback) {
  if (paths.length === 1) {
    await ovdLoadPath(paths[0], callback);
  } else {
    const batch = beginFileBatch(paths.length);
    const read = (path) => {
      const format = normalizeFileFormat(OvFilesModel.fileNameOf(path));
      const p = format === 'gpx' ? ovdReadGpxForBatch(path) : ovdReadFileText(path, format);
      p.catch(() => {});
      return p;
    };
    try {
      fileBatchProgress(batch);
      const reads = [];
      for (let i = 0; i < paths.length; i++) {
        for (let k = reads.length; k < Math.min(paths.length, i + 1 + BATCH_READ_AHEAD); k++)
          reads.push(read(paths[k]));
        const reading = reads[i];
        reads[i] = null;
        await ovdLoadPath(paths[i], callback, batch, reading);
        batch.done++;
        fileBatchProgress(batch);
        await fileBatchPause(batch, i === 0 || i === paths.length - 1);
      }
    } finally {
      await endFileBatch(batch);
    }
  }
  callFeature('session', 'saveState', { fileDelay: 1000 });
}

async function openFile(accept, callback) {
  const exts = filesAcceptExtensions(accept);
  const h = nativeHost();
  if (isAppRuntime() && h && h.dialog && typeof h.dialog.open === 'function' && h.fs) {
    try {
      const dir = await ovdDialogDir('open', exts[0]);
      const opts = { multiple: true, directory: false, filters: [{ name: 'Файлы', extensions: exts }] };
      if (dir) opts.defaultPath = dir;
      const chosen = await h.dialog.open(opts);
      if (!chosen || (Array.isArray(chosen) && !chosen.length)) return;
      const paths = (Array.isArray(chosen) ? chosen : [chosen])
        .map((item) => (typeof item === 'string' ? item : item && item.path))
        .filter(Boolean);
      if (!paths.length) return;
      // The folder is remembered meanwhile, not before the notice.
      const remembered = ovdRememberDir('open', exts[0], paths[paths.length - 1]);
      await openChosenFiles(paths, callback);
      await remembered;
      return;
    } catch (e) {
      console.warn('Open dialog failed, using the file input:', e);
    }
  }
  openFileHtmlFallback(accept, callback);
}

// The open buttons of the windows: a file of the window's kind, read as the
// format table says.
// A file of another format chosen anyway (the dialog's name field takes any
// name) is read by its own extension, as a drop reads it: an OziExplorer
// file through the GPX button is no damaged GPX.
function openFileWith(kind, ext) {
  const format = formatOf(kind, ext);
  if (!format) return;
  openFile('.' + ext + ',.' + ext.toUpperCase(), (text, name, meta) => {
    const own = OvFilesModel.extensionOf(name).toLowerCase();
    const read =
      own === format.extension
        ? format.read
        : formatOf(kind, own)
          ? formatOf(kind, own).read
          : dropReader(own) || format.read;
    return read(text, name, meta);
  });
}

export function openFileFor(kind) {
  if (!FORMATS.some((f) => f.type === kind)) return;
  openFile(OvFilesModel.acceptList(kind), (text, name, meta) => {
    const format = formatOf(kind, OvFilesModel.extensionOf(name));
    const load = format && format.read;
    if (!load) {
      showToast('⚠ Формат файла не поддерживается: ' + name, 'warning');
      return;
    }
    load(text, name, meta);
  });
}

// ---- saving from the object windows ----------------------------------------------

const OVD_NOTHING_TO_SAVE = {
  waypoints: 'Нет точек для сохранения',
  tracks: 'Нет треков для сохранения',
  routes: 'Нет маршрутов для сохранения',
};

// The objects a window's save writes, and the file's name without extension:
// the waypoints of the active set (all of them without one), every track,
// every route.
function objectsToSave(kind) {
  if (kind === 'waypoints') {
    const { set, data } = exportWaypointSelection();
    return { list: data, base: OvFilesModel.safeBaseName(set ? set.name : null, 'waypoints') };
  }
  if (kind === 'tracks') return { list: tracks.slice(), base: 'tracks' };
  if (kind === 'routes') return { list: routes.slice(), base: 'routes' };
  return { list: [], base: kind };
}

// Saves the window's objects of `kind` in the format of `ext`.
function saveObjects(kind, ext) {
  const format = formatOf(kind, ext);
  if (!format) return null;
  const { list, base } = objectsToSave(kind);
  if (!list.length) {
    showToast(OVD_NOTHING_TO_SAVE[kind]);
    return null;
  }
  return downloadText(base + '.' + format.extension, format.mime, () => {
    OvFilesModel.validateExportCoordinates({ [kind]: list });
    return format.write(list);
  });
}

function saveFileAs(kind, ext) {
  closeSaveMenu();
  return saveObjects(kind, ext);
}

let saveMenuButton = null;

function saveMenuElement() {
  let menu = document.getElementById('save-menu');
  if (menu) return menu;
  menu = document.createElement('div');
  menu.id = 'save-menu';
  menu.className = 'save-menu';
  menu.setAttribute('role', 'menu');
  menu.hidden = true;
  menu.addEventListener('keydown', (e) => {
    const items = Array.from(menu.querySelectorAll('.save-menu-item'));
    const i = items.indexOf(document.activeElement);
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      const back = saveMenuButton;
      closeSaveMenu();
      if (back) back.focus();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const next = (i + (e.key === 'ArrowDown' ? 1 : -1) + items.length) % items.length;
      items[next].focus();
    } else if (e.key === 'Tab') {
      closeSaveMenu();
    }
  });
  document.body.appendChild(menu);
  document.addEventListener(
    'mousedown',
    (e) => {
      if (menu.hidden) return;
      if (menu.contains(e.target) || (saveMenuButton && saveMenuButton.contains(e.target))) return;
      closeSaveMenu();
    },
    true
  );
  return menu;
}

function closeSaveMenu() {
  const menu = document.getElementById('save-menu');
  if (menu) menu.hidden = true;
  saveMenuButton = null;
}

function toggleSaveMenu(button, kind) {
  const formats = OvFilesModel.FILE_FORMATS[kind];
  if (!formats) return;
  if (formats.saves.length === 1) {
    saveFileAs(kind, formats.saves[0]);
    return;
  }
  const menu = saveMenuElement();
  if (!menu.hidden && saveMenuButton === button) {
    closeSaveMenu();
    return;
  }
  menu.innerHTML = formats.saves
    .map(
      (ext) =>
        '<button type="button" class="save-menu-item" role="menuitem" data-ext="' +
        escapeHtml(ext) +
        '">в .' +
        escapeHtml(ext) +
        '</button>'
    )
    .join('');
  menu.querySelectorAll('.save-menu-item').forEach((item) => {
    item.addEventListener('click', () => saveFileAs(kind, item.getAttribute('data-ext')));
  });
  menu.hidden = false;
  saveMenuButton = button;
  const r = button.getBoundingClientRect();
  const w = menu.offsetWidth;
  const hgt = menu.offsetHeight;
  const vw = window.innerWidth;
  const top = r.top - 4 - hgt >= 4 ? r.top - 4 - hgt : r.bottom + 4;
  const left = Math.max(4, Math.min(r.left, vw - w - 4));
  menu.style.top = top + 'px';
  menu.style.left = left + 'px';
  const first = menu.querySelector('.save-menu-item');
  if (first) first.focus();
}

// ---- the window for a chosen GPX mix ---------------------------------------------

function saveGpxSummary() {
  const c = saveGpxChoice;
  const box = document.getElementById('save-gpx-list');
  const out = document.getElementById('save-gpx-summary');
  if (!c || !box) return { waypoints: [], tracks: [], routes: [] };
  const ticked = (kind) =>
    Array.from(box.querySelectorAll('input[data-kind="' + kind + '"]'))
      .filter((i) => i.checked && !i.disabled)
      .map((i) => Number(i.getAttribute('data-index')));
  const sel = {
    waypoints: [].concat(...ticked('set').map((i) => gpxWaypointData(c.sets[i].waypoints))),
    tracks: ticked('track').map((i) => c.tracks[i]),
    routes: ticked('route').map((i) => c.routes[i]),
  };
  if (out) {
    out.textContent =
      'Будет записано: ' +
      countOf(sel.waypoints.length, POINTS) +
      ', ' +
      countOf(sel.tracks.length, TRACKS) +
      ', ' +
      countOf(sel.routes.length, ROUTES);
  }
  return sel;
}

export function showSaveGPXDialog() {
  const wps = waypoints;
  const trks = tracks.slice();
  const rtes = routes.slice();
  if (!wps.length && !trks.length && !rtes.length) {
    showToast('Нет данных для сохранения');
    return;
  }
  const sets = waypointSets.slice();
  saveGpxChoice = { sets, tracks: trks, routes: rtes };
  const box = document.getElementById('save-gpx-list');
  if (!box) return;
  let html = '';
  if (sets.length) {
    html += '<div class="save-gpx-head">📍 Наборы точек</div>';
    sets.forEach((s, i) => {
      const n = (s.waypoints || []).length;
      html +=
        '<label class="save-gpx-row"><input type="checkbox" data-kind="set" data-index="' +
        i +
        '"' +
        (n ? ' checked' : ' disabled') +
        '> <span>' +
        escapeHtml(s.name) +
        ' (' +
        n +
        ')</span></label>';
    });
  }
  if (trks.length) {
    html += '<div class="save-gpx-head">〜 Треки</div>';
    trks.forEach((t, i) => {
      html +=
        '<label class="save-gpx-row"><input type="checkbox" data-kind="track" data-index="' +
        i +
        '" checked> ' +
        '<span class="save-gpx-dot" style="background:' +
        escapeHtml(safeCssColor(t.color, '#4a8adf')) +
        '"></span>' + // theme-check: data
        '<span>' +
        escapeHtml(t.name) +
        ' (' +
        countOf(trackPointCount(t), POINTS) +
        ')</span></label>';
    });
  }
  if (rtes.length) {
    html += '<div class="save-gpx-head">⚑ Маршруты</div>';
    rtes.forEach((r, i) => {
      html +=
        '<label class="save-gpx-row"><input type="checkbox" data-kind="route" data-index="' +
        i +
        '" checked> ' +
        '<span class="save-gpx-dot" style="background:' +
        escapeHtml(safeCssColor(r.color, '#4a8adf')) +
        '"></span>' + // theme-check: data
        '<span>' +
        escapeHtml(r.name) +
        ' (' +
        (r.points || []).length +
        ' КП)</span></label>';
    });
  }
  box.innerHTML = html;
  if (!box._ovdBound) {
    box._ovdBound = true;
    box.addEventListener('change', () => saveGpxSummary());
  }
  saveGpxSummary();
  openModal('modal-save-gpx');
}

export function saveSelectedGPX() {
  const sel = saveGpxSummary();
  if (!sel.waypoints.length && !sel.tracks.length && !sel.routes.length) {
    showToast('Выберите хотя бы один объект');
    return null;
  }
  closeModal('modal-save-gpx');
  return downloadText('ovd-export.gpx', 'application/gpx+xml', () => {
    OvFilesModel.validateExportCoordinates(sel, { selectionHint: true });
    return buildGPXWithData(sel.waypoints, sel.tracks, sel.routes);
  });
}

// ---- files dropped onto the map --------------------------------------------------

async function ovdHandleDroppedFile(file) {
  if (isOfflineMapFileName(file.name)) {
    await installOfflineMapBrowserFile(file);
    return false;
  }
  const ext = OvFilesModel.extensionOf(file.name);
  const load = dropReader(ext);
  if (!load) {
    showToast('Формат не поддерживается: .' + ext);
    return false;
  }
  const why = ovdFileRefusal(ext, file.size);
  if (why) {
    ovdRefusedToast(file.name, why);
    return false;
  }
  if (!(await ovdMayLoadAgain(file.name, null))) return false;
  const text = ovdDecodeFileBytes(new Uint8Array(await file.arrayBuffer()), ext);
  return filesRunCallback(load, text, file.name, { path: null, format: ext });
}

// A file dropped from a file manager comes as its path: read through the
// host with the same checks as a file chosen in the open dialog.
async function ovdHandleDroppedPath(path) {
  const name = String(path).split('/').pop();
  if (isOfflineMapFileName(name)) {
    await registerOfflineMapPath(path, name);
    return false;
  }
  const ext = OvFilesModel.extensionOf(name);
  const load = dropReader(ext);
  if (!load) {
    showToast('Формат не поддерживается: .' + ext);
    return false;
  }
  return ovdLoadPath(path, load);
}

// An outside drag of files: the engine names its kinds ("Files", or only
// "text/uri-list" under WebKitGTK, which keeps the addresses from the page).
export function dragHasFiles(e) {
  return !!(
    e.dataTransfer && Array.from(e.dataTransfer.types || []).some((t) => t === 'Files' || t === 'text/uri-list')
  );
}

// The host offers the local paths of an outside drag as it comes in; the
// drop that follows takes them.
let offeredDropPaths = [];
let offerListening = false;
// An offer the host had to drop (its oldest events go first, so paths
// held are the newer offer's): a drop that finds none says so instead of
// doing nothing.
let offerLost = false;

export function listenForOfferedFiles() {
  const h = nativeHost();
  if (offerListening || !isAppRuntime() || !h || !h.event || typeof h.event.listen !== 'function') return;
  offerListening = true;
  Promise.resolve(
    h.event.listen('files-offered', (ev) => {
      offeredDropPaths = ev && ev.payload && Array.isArray(ev.payload.paths) ? ev.payload.paths.map(String) : [];
      offerLost = false;
    })
  ).catch((err) => console.warn('Dropped files will not be offered:', err));
  onEventsLost('files-offered', () => {
    offerLost = true;
  });
}

// The local paths a drop brought: from its uri list where the engine gives
// it, else the host's offer for this drag. Empty for a drag of page files.
export function droppedLocalPaths(e) {
  const uris =
    isAppRuntime() && typeof e.dataTransfer.getData === 'function' ? e.dataTransfer.getData('text/uri-list') : '';
  let paths = OvFilesModel.localPathsFromUriList(uris);
  if (!paths.length && Array.from(e.dataTransfer.types || []).includes('text/uri-list')) {
    paths = offeredDropPaths;
    if (!paths.length && offerLost)
      showToast('⚠ Перетащенные файлы не дошли до программы — перетащите их ещё раз', 'error');
  }
  offeredDropPaths = [];
  offerLost = false;
  return paths;
}

function ovdSetupMapDrop() {
  const el = document.getElementById('map');
  if (!el || el._ovdDropBound) return;
  el._ovdDropBound = true;
  const hasFiles = dragHasFiles;
  listenForOfferedFiles();
  el.addEventListener('dragover', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    el.classList.add('map-drop-active');
  });
  el.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget || !el.contains(e.relatedTarget)) el.classList.remove('map-drop-active');
  });
  el.addEventListener('drop', async (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    el.classList.remove('map-drop-active');
    let loaded = false;
    const paths = droppedLocalPaths(e);
    for (const path of paths) {
      try {
        if (await ovdHandleDroppedPath(path)) loaded = true;
      } catch (err) {
        ovdFileNotLoaded(OvFilesModel.fileNameOf(path), err);
      }
    }
    for (const file of paths.length ? [] : Array.from(e.dataTransfer.files || [])) {
      try {
        if (await ovdHandleDroppedFile(file)) loaded = true;
      } catch (err) {
        ovdFileNotLoaded(file.name, err);
      }
    }
    if (loaded) callFeature('session', 'saveState', { fileDelay: 1000 });
  });
}

// The object windows' footers: "Сохранить" with its format menu and "Загрузить".
const OVD_FILE_FOOTERS = [
  ['waypoints', 'wpts-footer'],
  ['tracks', 'tracks-footer'],
  ['routes', 'routes-footer'],
];

function ovdFillFileFooters() {
  const icon = (name) => (typeof ovIcon === 'function' ? ovIcon(name, 'ov-ico-t') : '');
  for (const [kind, id] of OVD_FILE_FOOTERS) {
    const el = document.getElementById(id);
    if (!el || el.querySelector('[data-files-save]')) continue;
    el.insertAdjacentHTML(
      'beforeend',
      '<button type="button" class="btn-secondary btn-sm" data-files-save="' +
        kind +
        '" aria-haspopup="menu">' +
        icon('download') +
        'Сохранить</button>' +
        '<button type="button" class="btn-secondary btn-sm" data-files-load="' +
        kind +
        '">' +
        icon('open') +
        'Загрузить</button>'
    );
    el.querySelector('[data-files-save]').addEventListener('click', (e) => toggleSaveMenu(e.currentTarget, kind));
    el.querySelector('[data-files-load]').addEventListener('click', () => openFileFor(kind));
  }
}

// The map's and the objects' layers below ask for directories, dropped paths
// and the pruning of the registry here, through the registry.
registerFeature('files', {
  pruneLoadedSourceFiles: () => pruneLoadedSourceFiles(),
  dialogDir: ovdDialogDir,
  rememberDir: ovdRememberDir,
  droppedLocalPaths,
  listenForOfferedFiles,
});

export function initFiles() {
  onModalOpen('modal-files', () => renderLoadedSourceFiles());
  publish({ pruneLoadedSourceFiles, renderLoadedSourceFiles });
  // A path as one chosen file, a list as the files the dialog chose together.
  const loadChosen = (paths, callback) =>
    Array.isArray(paths) ? openChosenFiles(paths, callback) : ovdLoadPath(paths, callback);
  publish({ appendExportLog, downloadText, ovdLoadPath: loadChosen, showSaveGPXDialog });
  publishBinding('loadedSourceFiles', () => loadedSourceFiles, setLoadedSourceFiles);
  registerActions({ openFileWith, renderLoadedSourceFiles, saveObjects, saveSelectedGPX, showSaveGPXDialog });
  ovdSetupMapDrop();
  ovdFillFileFooters();
}
