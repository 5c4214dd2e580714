/* Adding maps to the offline raster library: linking files where they lie,
 * copying them into the library folder, the files dropped on the drop zone
 * of the offline maps window, and telling a vector MBTiles apart at once.
 */
import { appInvoke, isAppRuntime } from '../shell/bridge.js';
import { ovdStorageSet } from '../shell/helpers.js';
import { registerActions, showToast } from '../shell/services.js';
import { switchTab } from '../shell/windows.js';
import { callFeature, hasFeature } from '../shell/features.js';
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';
import {
  OFFLINE_MAP_EXTENSIONS,
  isOfflineMapFileName,
  normalizeOfflinePath,
  offlineBaseName,
  offlineDirName,
  offlineExt,
  readLinkedOfflineMaps,
  safeOfflineFileName,
  uniqueOfflineName,
  withLinkedOfflineMap,
  writeLinkedOfflineMaps,
} from './offline-library-model.js';
import { offExists, offHost, offWorkDir, offlineMapsDir, scanOfflineMaps } from './offline-library.js';

async function ensureOfflineMapsDir() {
  let h = offHost();
  if (!h || !isAppRuntime()) throw new Error('Импорт карт доступен только в приложении');
  if (!offWorkDir()) await callFeature('session', 'initWorkingDirectory');
  let dir = offlineMapsDir();
  if (!dir) throw new Error('Рабочая папка недоступна');
  if (!(await offExists(dir))) await h.fs.mkdir(dir, { recursive: true });
  return dir;
}

async function buildUniqueOfflineMapPath(sourceName) {
  let dir = await ensureOfflineMapsDir();
  let name = await uniqueOfflineName(safeOfflineFileName(sourceName), function (n) {
    return offExists(dir + '/' + n);
  });
  return { fileName: name, path: dir + '/' + name };
}

function offInApp() {
  return isAppRuntime() && !!offHost();
}

function offShowListTab() {
  let btn = document.getElementById('offline-tab-btn-list');
  if (btn) switchTab(btn, 'tab-offline-list');
}

function offRememberOpenDir(path) {
  // The folder is a convenience: one that cannot be kept is not.
  ovdStorageSet(OVD_STORAGE_KEYS.lastOpenDir, offlineDirName(path));
}

export async function registerOfflineMapPath(path, name, options) {
  let o = options || {};
  if (!offInApp()) {
    showToast('Подключение карт доступно только в desktop-приложении');
    return false;
  }
  let nm = name || offlineBaseName(path);
  if (!isOfflineMapFileName(nm) && !isOfflineMapFileName(path)) {
    showToast('Формат карты не поддерживается: .' + offlineExt(nm || path));
    return false;
  }
  try {
    let p = normalizeOfflinePath(path);
    if (!p) return false;
    if (!(await offExists(p))) {
      showToast('Файл карты не найден');
      return false;
    }
    // A vector map would only be refused when switched on: it is told at once.
    let refusal = await vectorMapRefusal(p);
    if (refusal) {
      showToast(refusal);
      return false;
    }
    let dir = offlineMapsDir();
    if (dir && offlineDirName(p) === dir) {
      await scanOfflineMaps();
      if (!o.silent) showToast('✓ Карта найдена в папке приложения: ' + nm);
      return true;
    }
    writeLinkedOfflineMaps(withLinkedOfflineMap(readLinkedOfflineMaps(), p, nm, new Date().toISOString()));
    offRememberOpenDir(p);
    if (!o.silent) showToast('✓ Карта подключена: ' + nm);
    await scanOfflineMaps();
    if (o.switchTab !== false) offShowListTab();
    return true;
  } catch (err) {
    console.warn('Подключение карты не удалось:', err);
    showToast('Ошибка подключения карты: ' + (err && err.message ? err.message : err));
    return false;
  }
}

// The native side's refusal of a vector MBTiles (src/raster/messages.hpp).
const VECTOR_MBTILES_REFUSAL = 'Векторные MBTiles пока не поддерживаются';
// How long linking waits for the file's description: a file that takes
// longer is linked as before and tells its trouble when switched on.
const VECTOR_CHECK_MS = 5000;

// The text for a vector MBTiles given to the raster library: the program
// shows such a file as a vector map from its vector-maps folder.
export function vectorMapRefusalText(vectorFolder) {
  return (
    '⚠ Это векторная карта MBTiles: в библиотеке растровых карт её не показать. ' +
    'Чтобы открыть её как векторную, положите файл в папку ' +
    (vectorFolder || 'Документы/Orvanta/maps/vector') +
    ' под именем из латинских букв, цифр, «-» и «_» (например, region.mbtiles): ' +
    'карта появится в окне «Orvanta Maps по областям».'
  );
}

async function vectorMapRefusal(path) {
  if (!/\.mbtiles$/i.test(path)) return null;
  let answer = await Promise.race([
    appInvoke('inspect_offline_map', { path: path }).then(
      () => null,
      (e) => String((e && e.message) || e)
    ),
    new Promise((r) => setTimeout(() => r(null), VECTOR_CHECK_MS)),
  ]);
  if (!answer || answer.indexOf(VECTOR_MBTILES_REFUSAL) < 0) return null;
  let folder = null;
  try {
    let h = offHost();
    let docs = h && h.path && typeof h.path.documentDir === 'function' ? await h.path.documentDir() : null;
    if (docs) folder = String(docs).replace(/\/+$/, '') + '/Orvanta/maps/vector';
  } catch (_) {
    folder = null;
  }
  return vectorMapRefusalText(folder);
}

async function chooseOfflineMapPaths() {
  if (!offInApp()) {
    showToast('Выбор файлов карт доступен только в desktop-приложении');
    return [];
  }
  await ensureOfflineMapsDir();
  let h = offHost();
  let def = await callFeature('files', 'dialogDir', 'open', 'mbtiles');
  let sel = await h.dialog.open({
    multiple: true,
    directory: false,
    defaultPath: def || undefined,
    filters: [{ name: 'Офлайн-карты', extensions: OFFLINE_MAP_EXTENSIONS.slice() }],
  });
  let list = sel == null ? [] : Array.isArray(sel) ? sel : [sel];
  list = list.map(String);
  if (list.length && hasFeature('files')) {
    Promise.resolve(callFeature('files', 'rememberDir', 'open', 'mbtiles', list[0])).catch((e) =>
      console.warn('The folder is not remembered:', e)
    );
  }
  return list;
}

// Links maps where they lie and shows the list once for all of them.
async function linkOfflineMapPaths(paths) {
  let ok = 0;
  for (let i = 0; i < paths.length; i++) {
    if (await registerOfflineMapPath(paths[i], offlineBaseName(paths[i]), { switchTab: false })) ok++;
  }
  if (ok === 1) offShowListTab();
  else if (ok > 1) {
    showToast('✓ Подключено карт: ' + ok);
    offShowListTab();
  }
}

async function importOfflineMapFile() {
  try {
    await linkOfflineMapPaths(await chooseOfflineMapPaths());
  } catch (err) {
    showToast('Ошибка подключения карты: ' + (err && err.message ? err.message : err));
  }
}

async function installOfflineMapBytes(bytes, sourceName, sourcePath) {
  if (!isOfflineMapFileName(sourceName)) {
    showToast('Формат карты не поддерживается: .' + offlineExt(sourceName));
    return false;
  }
  if (!bytes || !bytes.length) {
    showToast('Файл карты пустой');
    return false;
  }
  let target = await buildUniqueOfflineMapPath(sourceName);
  showToast('Копируем карту ' + target.fileName + '...');
  await offHost().fs.writeFile(target.path, bytes);
  if (sourcePath) offRememberOpenDir(sourcePath);
  showToast('✓ Карта добавлена: ' + target.fileName);
  await scanOfflineMaps();
  offShowListTab();
  return true;
}

async function installOfflineMapFromPath(sourcePath, sourceName) {
  let name = sourceName || offlineBaseName(sourcePath);
  if (!isOfflineMapFileName(name)) {
    showToast('Формат карты не поддерживается: .' + offlineExt(name));
    return false;
  }
  let h = offHost();
  let target = await buildUniqueOfflineMapPath(name);
  showToast('Копируем карту ' + target.fileName + '...');
  if (h.fs.copyFile) {
    await h.fs.copyFile(sourcePath, target.path);
  } else {
    let data = await h.fs.readFile(sourcePath);
    if (!data || !data.byteLength) {
      showToast('Файл карты пустой');
      return false;
    }
    await h.fs.writeFile(target.path, data);
  }
  offRememberOpenDir(sourcePath);
  showToast('✓ Карта добавлена: ' + target.fileName);
  await scanOfflineMaps();
  offShowListTab();
  return true;
}

async function copyOfflineMapFile() {
  try {
    let paths = await chooseOfflineMapPaths();
    let ok = 0;
    for (let i = 0; i < paths.length; i++) {
      if (await installOfflineMapFromPath(paths[i], offlineBaseName(paths[i]))) ok++;
    }
    if (ok > 1) showToast('✓ Скопировано карт: ' + ok);
  } catch (err) {
    showToast('Ошибка копирования карты: ' + (err && err.message ? err.message : err));
  }
}

export async function installOfflineMapBrowserFile(file) {
  if (!file || !isOfflineMapFileName(file.name)) return false;
  if (!offInApp()) {
    showToast('Перетаскивание карт доступно только в desktop-приложении');
    return false;
  }
  try {
    if (file.path) return await registerOfflineMapPath(file.path, file.name, {});
    let bytes = new Uint8Array(await file.arrayBuffer());
    return await installOfflineMapBytes(bytes, file.name, '');
  } catch (err) {
    showToast('Ошибка загрузки карты: ' + (err && err.message ? err.message : err));
    return false;
  }
}

export function setupOfflineMapDropzone() {
  let zone = document.getElementById('offline-map-dropzone');
  if (!zone || zone._ovdBound) return;
  zone._ovdBound = true;
  zone.addEventListener('click', function () {
    importOfflineMapFile();
  });
  ['dragenter', 'dragover'].forEach(function (t) {
    zone.addEventListener(t, function (ev) {
      ev.preventDefault();
      zone.classList.add('dragover');
    });
  });
  ['dragleave', 'drop'].forEach(function (t) {
    zone.addEventListener(t, function () {
      zone.classList.remove('dragover');
    });
  });
  callFeature('files', 'listenForOfferedFiles');
  zone.addEventListener('drop', async function (ev) {
    ev.preventDefault();
    ev.stopPropagation();
    // A drag from a file manager brings paths: the maps are linked where
    // they lie, as the "Подключить" dialog does.
    const paths = ev.dataTransfer ? callFeature('files', 'droppedLocalPaths', ev) || [] : [];
    if (paths.length) {
      const maps = paths.filter((p) => isOfflineMapFileName(offlineBaseName(p)));
      if (maps.length) await linkOfflineMapPaths(maps);
      else showToast('Перетащите .sqlitedb, .mbtiles, .rmap, .db или .sqlite');
      return;
    }
    let files = Array.prototype.slice.call((ev.dataTransfer && ev.dataTransfer.files) || []).filter(function (f) {
      return isOfflineMapFileName(f.name);
    });
    if (!files.length) {
      showToast('Перетащите .sqlitedb, .mbtiles, .rmap, .db или .sqlite');
      return;
    }
    let ok = 0;
    for (let i = 0; i < files.length; i++) if (await installOfflineMapBrowserFile(files[i])) ok++;
    if (ok > 1) showToast('✓ Добавлено карт: ' + ok);
  });
}

export function initOfflineImport() {
  registerActions({ copyOfflineMapFile, importOfflineMapFile });
}
