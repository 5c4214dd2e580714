/* Running an area download (offline-download.js is its window): the three
 * roads (the native download, the page's tiles through a native writer
 * session, the page's tiles into an in-page sql.js file), the progress they
 * show in the window and the stop.
 */

import {
  downloadTaskList,
  isSatelliteName,
  nativeProgressTexts,
  packTileBatch,
  ruNumber,
  storedZoom,
} from './offline-geometry.js';
import { registerOfflineMapPath } from './offline-import.js';
import { dlClearSelection } from './offline-area.js';
import { getTileUrl } from './tiles-sources.js';
import { appInvoke, nativeHost, onEventsLost } from '../shell/bridge.js';
import { OVD_SQL_WASM_BASE, ensureSqlJsLoaded } from '../shell/helpers.js';
import { showToast } from '../shell/services.js';
import { TILES, countOf } from '../shell/ru-format.js';
import { callFeature, hasFeature } from '../shell/features.js';

let dlAbortController = null;

const DL_WRITER_MAX_TILES = 64;
const DL_WRITER_MAX_BYTES = 4 * 1024 * 1024;
const DL_PAGE_WORKERS = 4;

export function dlEl(id) {
  return document.getElementById(id);
}

export function dlSetText(id, text) {
  let el = dlEl(id);
  if (el) el.textContent = text;
}

export function dlShowProgress(on) {
  let p = dlEl('dl-progress');
  let btns = dlEl('dl-buttons');
  if (p) p.style.display = on ? '' : 'none';
  if (btns) btns.style.display = on ? 'none' : '';
}

// ---- running a download ----

// The program writes the SQLiteDB layout only: a target named *.mbtiles
// would be a file that MBTiles readers refuse, so it gets .sqlitedb.
export function sqlitedbTargetName(name) {
  return String(name || '').replace(/\.mbtiles$/i, '.sqlitedb');
}

function dlFileNameOf(path) {
  return String(path || '')
    .split(/[\\/]/)
    .pop();
}

function dlSavedToast(name, n, aborted, word) {
  let w = word || 'Сохранено';
  showToast(
    aborted
      ? '⏹ Остановлено. ' + w + ': ' + name + ' (' + countOf(n, TILES) + ')'
      : '✅ ' + w + ': ' + name + ' (' + countOf(n, TILES) + ')'
  );
}

function dlHostApi() {
  return nativeHost();
}

export async function dlAskSavePath(fileName) {
  let host = dlHostApi();
  if (!host || !host.dialog || typeof host.dialog.save !== 'function') return { path: null };
  try {
    let dir = hasFeature('files') ? await callFeature('files', 'dialogDir', 'save', 'sqlitedb') : '';
    let def = dir ? String(dir).replace(/\/+$/, '') + '/' + fileName : fileName;
    let p = await host.dialog.save({
      defaultPath: def,
      filters: [{ name: 'SQLiteDB (*.sqlitedb)', extensions: ['sqlitedb'] }],
    });
    if (p === null || p === undefined || p === '') return { cancelled: true };
    p = sqlitedbTargetName(p);
    if (hasFeature('files')) {
      Promise.resolve(callFeature('files', 'rememberDir', 'save', 'sqlitedb', String(p))).catch((e) =>
        console.warn('The folder is not remembered:', e)
      );
    }
    return { path: String(p) };
  } catch (e) {
    console.warn('Диалог сохранения не открылся:', e);
    return { path: null };
  }
}

export function dlSetProgress(pct, status, speed) {
  let bar = dlEl('dl-progress-bar');
  if (bar) bar.style.width = Math.max(0, Math.min(100, pct)) + '%';
  if (status !== undefined) dlSetText('dl-status', status);
  if (speed !== undefined) dlSetText('dl-speed', speed);
}

function dlFinishRun() {
  dlClearSelection();
  dlShowProgress(false);
  dlAbortController = null;
}

let _dlNativeStarted = 0;

function updateNativeDownloadProgress(p) {
  let elapsed = (Date.now() - _dlNativeStarted) / 1000;
  let t = nativeProgressTexts(p, elapsed);
  dlSetProgress(t.percent, t.status, t.speed);
}

// The native downloads this page waits for, by file: what shows a download's
// counters, from its events or from the status asked again.
const nativeRuns = new Map();
let nativeLostWatched = false;

// Progress events the host dropped: the next event comes only at the next
// tenth tile and the answer at the end, so the counters of every native
// download this page waits for are asked again now.
async function nativeDownloadEventsLost() {
  if (!nativeRuns.size) return;
  let list = await appInvoke('offline_map_download_status');
  for (const d of Array.isArray(list) ? list : []) {
    let show = d && nativeRuns.get(d.path);
    if (show) show(d);
  }
}

// Shows one download's counters as they come; a status answered before an
// event that overtook it never takes the count back.
function nativeRunProgress() {
  let shown = -1;
  return function (p) {
    let done = Number(p && p.done) || 0;
    if (done < shown) return;
    shown = done;
    updateNativeDownloadProgress(p);
  };
}

export async function downloadTilesNative(args) {
  let unlisten = null;
  let host = dlHostApi();
  _dlNativeStarted = Date.now();
  let show = nativeRunProgress();
  nativeRuns.set(args.savePath, show);
  if (!nativeLostWatched) {
    nativeLostWatched = true;
    onEventsLost('offline-download-progress', nativeDownloadEventsLost);
  }
  try {
    if (host && host.event && typeof host.event.listen === 'function') {
      try {
        unlisten = await host.event.listen('offline-download-progress', function (ev) {
          show(ev && ev.payload ? ev.payload : ev);
        });
      } catch (e) {
        console.warn('Прогресс скачивания недоступен:', e);
      }
    }
    dlAbortController = {
      abort: function () {
        appInvoke('cancel_offline_map_download').catch(function (e) {
          console.warn('Остановка скачивания не дошла:', e);
        });
      },
    };
    let request = {
      path: args.savePath,
      urlTemplate: args.source.urlTemplate,
      subdomains: args.source.subdomains || [],
      tms: !!args.source.tms,
      format: args.dlFormat,
      zMin: args.zMin,
      zMax: args.zMax,
      ranges: args.est.ranges.map(function (r) {
        return { z: r.z, xMin: r.xMin, xMax: r.xMax, yMin: r.yMin, yMax: r.yMax };
      }),
      polygon: args.polygon
        ? args.polygon.map(function (p) {
            return { lat: p.lat, lng: p.lng };
          })
        : null,
      total: args.est.total,
    };
    let res = await appInvoke('download_offline_map', { request: request });
    nativeRuns.delete(args.savePath);
    updateNativeDownloadProgress(res || {});
    let name = dlFileNameOf(args.savePath);
    if (res && res.saved > 0) {
      await registerOfflineMapPath(args.savePath, name, { silent: true, switchTab: false });
      dlSavedToast(name, res.saved, !!res.aborted);
    } else if (res && res.aborted) {
      showToast('Скачивание остановлено, тайлы не сохранены');
    } else {
      showToast('Не удалось скачать ни одного тайла' + (res && res.error ? ': ' + res.error : ''));
    }
  } catch (e) {
    showToast('Ошибка скачивания: ' + (e && e.message ? e.message : e));
  } finally {
    nativeRuns.delete(args.savePath);
    if (unlisten) {
      try {
        unlisten();
        // eslint-disable-next-line page/no-silent-catch -- a listener the host dropped already
      } catch (_) {}
    }
    dlFinishRun();
  }
}

// A writer session: tiles go to the native side in bounded binary batches.
export async function openTileFileWriter(path, format, zMin, zMax) {
  let handle = await appInvoke('offline_writer_open', { path: path, format: format, zMin: zMin, zMax: zMax });
  let pending = [];
  let pendingBytes = 0;
  let chain = Promise.resolve();
  let failure = null;
  let closed = false;

  function flush() {
    if (!pending.length) return chain;
    let batch = packTileBatch(pending);
    pending = [];
    pendingBytes = 0;
    chain = chain.then(function () {
      if (failure) return;
      return dlRawInvoke('offline_writer_put', batch, { 'x-ov-writer': String(handle) }).catch(function (e) {
        if (!failure) failure = e;
      });
    });
    return chain;
  }

  return {
    handle: handle,
    put: async function (x, y, z, bytes) {
      if (failure) throw new Error('Запись карты: ' + (failure && failure.message ? failure.message : failure));
      pending.push({ x: x, y: y, z: z, bytes: bytes });
      pendingBytes += bytes.length;
      if (pending.length >= DL_WRITER_MAX_TILES || pendingBytes >= DL_WRITER_MAX_BYTES) {
        flush();
        await chain;
      }
    },
    close: async function (keep) {
      if (closed) return 0;
      let k = keep === undefined ? true : !!keep;
      flush();
      await chain;
      let count = await appInvoke('offline_writer_close', { handle: handle, keep: k && !failure });
      closed = true;
      if (failure) throw new Error('Запись карты: ' + (failure && failure.message ? failure.message : failure));
      return count;
    },
    isClosed: function () {
      return closed;
    },
  };
}

function dlRawInvoke(cmd, bytes, headers) {
  let host = dlHostApi();
  if (host && typeof host.invoke === 'function') return host.invoke(cmd, bytes, { headers: headers });
  return Promise.reject(new Error('нет связи с приложением'));
}

async function dlFetchBytes(url, signal) {
  let r = await fetch(url, { signal: signal });
  if (!r.ok) throw new Error('HTTP ' + r.status);
  return new Uint8Array(await r.arrayBuffer());
}

function dlDecodeImage(bytes) {
  return new Promise(function (resolve, reject) {
    let blob = new Blob([bytes]);
    let u = URL.createObjectURL(blob);
    let img = new Image();
    img.onload = function () {
      URL.revokeObjectURL(u);
      resolve(img);
    };
    img.onerror = function () {
      URL.revokeObjectURL(u);
      reject(new Error('image'));
    };
    img.src = u;
  });
}

function dlCanvasBytes(canvas, type) {
  return new Promise(function (resolve, reject) {
    canvas.toBlob(
      function (b) {
        if (!b) {
          reject(new Error('canvas'));
          return;
        }
        b.arrayBuffer().then(function (ab) {
          resolve(new Uint8Array(ab));
        }, reject);
      },
      type,
      type === 'image/jpeg' ? 0.9 : undefined
    );
  });
}

export async function downloadTilesPage(args) {
  let ctrl =
    typeof AbortController !== 'undefined'
      ? new AbortController()
      : {
          signal: { aborted: false },
          abort: function () {
            this.signal.aborted = true;
          },
        };
  dlAbortController = ctrl;
  let writer = null;
  let db = null;
  let stmt = null;
  let done = 0;
  let errors = 0;
  let firstError = ''; // the cause named when nothing could be saved
  let started = Date.now();
  let tasks = downloadTaskList(args.est.ranges, args.polygon);
  let total = Math.max(1, tasks.length);
  let blend = args.overlays.length > 0 || !!args.layer2;
  try {
    if (args.road === 'writer') {
      writer = await openTileFileWriter(args.savePath, args.dlFormat, args.zMin, args.zMax);
    } else {
      let initSqlJs = await ensureSqlJsLoaded();
      let SQL = await initSqlJs({
        locateFile: function (f) {
          return OVD_SQL_WASM_BASE + f;
        },
      });
      db = new SQL.Database();
      db.run('CREATE TABLE tiles (x INTEGER, y INTEGER, z INTEGER, s INTEGER, image BLOB, PRIMARY KEY (x,y,z,s))');
      // tilenumbering tells other readers the zoom convention; without it some take every file as 17 − z.
      db.run('CREATE TABLE info (minzoom INTEGER, maxzoom INTEGER, tilenumbering TEXT)');
      if (args.dlFormat === 'locus')
        db.run('INSERT INTO info VALUES (?, ?, ?)', [17 - args.zMax, 17 - args.zMin, 'BigPlanet']);
      else db.run('INSERT INTO info VALUES (?, ?, ?)', [args.zMin, args.zMax, '']);
      stmt = db.prepare('INSERT OR IGNORE INTO tiles VALUES (?,?,?,?,?)');
    }
    dlSetProgress(0, '0 / ' + countOf(total, TILES, ruNumber(total)) + ' (0%)', '');
    let next = 0;
    let jpeg = isSatelliteName(args.layerName);

    async function tileBytes(t, canvas) {
      if (!blend) {
        let url = getTileUrl(args.layerName, t.x, t.y, t.z);
        if (!url) return null;
        let b = await dlFetchBytes(url, ctrl.signal);
        return b.length ? b : null;
      }
      let ctx = canvas.getContext('2d');
      ctx.clearRect(0, 0, 256, 256);
      let drawn = false;
      let baseDrawn = false;
      let layers = [{ name: args.layerName, op: 1, base: true }];
      if (args.layer2) layers.push({ name: args.layer2, op: args.layer2Opacity });
      args.overlays.forEach(function (o) {
        layers.push({ name: o, op: args.opacities[o] !== undefined ? args.opacities[o] : 1 });
      });
      for (let i = 0; i < layers.length; i++) {
        let u = getTileUrl(layers[i].name, t.x, t.y, t.z);
        if (!u) continue;
        try {
          let img = await dlDecodeImage(await dlFetchBytes(u, ctrl.signal));
          ctx.globalAlpha = layers[i].op < 1 ? layers[i].op : 1;
          ctx.drawImage(img, 0, 0, 256, 256);
          ctx.globalAlpha = 1;
          drawn = true;
          if (layers[i].base) baseDrawn = true;
        } catch (e) {
          if (ctrl.signal.aborted) throw e;
        }
      }
      if (!drawn) return null;
      return dlCanvasBytes(canvas, jpeg && baseDrawn ? 'image/jpeg' : 'image/png');
    }

    async function worker() {
      let canvas = blend ? document.createElement('canvas') : null;
      if (canvas) {
        canvas.width = 256;
        canvas.height = 256;
      }
      while (next < tasks.length && !ctrl.signal.aborted) {
        let t = tasks[next++];
        try {
          let bytes = await tileBytes(t, canvas);
          if (ctrl.signal.aborted) return;
          if (!bytes || !bytes.length) {
            errors++;
          } else {
            let sz = storedZoom(t.z, args.dlFormat);
            if (writer) await writer.put(t.x, t.y, sz, bytes);
            else stmt.run([t.x, t.y, sz, 0, bytes]);
          }
        } catch (e) {
          if (ctrl.signal.aborted) return;
          if (writer && String(e && e.message).indexOf('Запись карты: ') === 0) {
            ctrl.abort();
            throw e;
          }
          if (!firstError)
            firstError = e && e.name === 'TypeError' ? 'нет связи с сервером тайлов' : String((e && e.message) || e);
          errors++;
        }
        done++;
        if (done % 10 === 0 || done === tasks.length) {
          let el = (Date.now() - started) / 1000;
          let speed = el > 0 ? Math.round(done / el) : 0;
          let rem = speed > 0 ? Math.round((tasks.length - done) / speed) : 0;
          let pct = Math.min(100, Math.round((done / total) * 100));
          dlSetProgress(
            pct,
            ruNumber(done) + ' / ' + countOf(total, TILES, ruNumber(total)) + ' (' + pct + '%)',
            ruNumber(speed) + ' т/с · ~' + rem + ' сек'
          );
        }
      }
    }

    let workers = [];
    for (let w = 0; w < DL_PAGE_WORKERS; w++) workers.push(worker());
    await Promise.all(workers);
    if (stmt) {
      stmt.free();
      stmt = null;
    }
    let aborted = !!ctrl.signal.aborted;
    let saved = done - errors;
    if (writer) {
      dlSetText('dl-status', 'Сохранение файла...');
      let n = await writer.close(true);
      if (n > 0) {
        await registerOfflineMapPath(args.savePath, dlFileNameOf(args.savePath), { silent: true, switchTab: false });
        dlSavedToast(dlFileNameOf(args.savePath), n, aborted);
      } else {
        showToast('Не удалось скачать ни одного тайла' + (firstError ? ': ' + firstError : ''));
      }
    } else if (saved > 0) {
      dlSetText('dl-status', 'Сохранение файла...');
      let data = db.export();
      let host = dlHostApi();
      if (args.savePath && host && host.fs && typeof host.fs.writeFile === 'function') {
        await host.fs.writeFile(args.savePath, data);
        await registerOfflineMapPath(args.savePath, dlFileNameOf(args.savePath), { silent: true, switchTab: false });
        dlSavedToast(dlFileNameOf(args.savePath), saved, aborted);
      } else {
        let url = URL.createObjectURL(new Blob([data], { type: 'application/octet-stream' }));
        let a = document.createElement('a');
        a.href = url;
        a.download = args.fileName;
        document.body.appendChild(a);
        a.click();
        a.remove();
        setTimeout(function () {
          URL.revokeObjectURL(url);
        }, 10000);
        dlSavedToast(args.fileName, saved, aborted, 'Скачано');
      }
    } else {
      showToast('Не удалось скачать ни одного тайла' + (firstError ? ': ' + firstError : ''));
    }
  } catch (e) {
    if (!(ctrl.signal && ctrl.signal.aborted && e && e.name === 'AbortError')) {
      showToast('Ошибка скачивания: ' + (e && e.message ? e.message : e));
    }
  } finally {
    if (stmt) {
      try {
        stmt.free();
        // eslint-disable-next-line page/no-silent-catch -- a statement released with its database already
      } catch (_) {}
    }
    if (db) {
      try {
        db.close();
        // eslint-disable-next-line page/no-silent-catch -- a database closed already
      } catch (_) {}
    }
    if (writer && !writer.isClosed()) {
      try {
        await writer.close(false);
      } catch (e) {
        console.warn('The unfinished offline map was not closed; the native side drops it:', e);
      }
    }
    dlFinishRun();
  }
}

export function stopTileDownload() {
  if (dlAbortController) {
    try {
      dlAbortController.abort();
      // eslint-disable-next-line page/no-silent-catch -- a download stopped already
    } catch (_) {}
  }
  dlAbortController = null;
  showToast('Скачивание остановлено. Скачанные тайлы будут сохранены.');
}

// Stops the download that runs, if one does; what it fetched so far is kept.
export function abortDownload() {
  if (dlAbortController) {
    try {
      dlAbortController.abort();
      // eslint-disable-next-line page/no-silent-catch -- a stop handle already spent
    } catch (_) {}
  }
}
