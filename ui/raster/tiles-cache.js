/* The page's own tile cache (IndexedDB): tiles shown once appear at once and
 * without a network the next time. The cache never delays drawing: a tile
 * not found within 700 ms is loaded from the network, and the cache fills
 * itself in the background.
 */

import { TILES, countOf } from '../shell/ru-format.js';
import { coverageAlternatives, fetchTileBlobForCache, probeTileStatus } from './tile-fetch.js';
import { ovdConfirmDanger } from '../shell/dialogs.js';
import { escapeHtml, publish, publishBinding, registerActions, showToast } from '../shell/services.js';
import { ovdStoreSetting } from '../shell/helpers.js';
import { OVD_STORAGE_KEYS, OVD_TILE_CACHE_DB } from '../shell/storage-keys.js';

const TILE_CACHE_DB = OVD_TILE_CACHE_DB;
const TILE_CACHE_STORE = 'tiles';
const TILE_CACHE_SETTINGS_KEY = OVD_STORAGE_KEYS.cacheSettings;
const TILE_CACHE_GIB = 1024 * 1024 * 1024;
const TILE_CACHE_FALLBACK_MS = 700;
const TILE_CACHE_SAVE_DELAY_MS = 1000;
const TILE_CACHE_ACCESS_FLUSH_MS = 1500;
const TILE_CACHE_SAVE_QUEUE_MAX = 96;
const TILE_CACHE_SAVE_PARALLEL = 2;
const TILE_CACHE_PREFETCH_MAX = 64;
const TILE_CACHE_PREFETCH_GAP_MS = 100;
const TILE_CACHE_EVICT_GOAL = 0.85;

function tileCacheIdb() {
  return typeof indexedDB !== 'undefined' ? indexedDB : null;
}

function idbRequest(req) {
  return new Promise(function (resolve, reject) {
    req.onsuccess = function () {
      resolve(req.result);
    };
    req.onerror = function () {
      reject(req.error);
    };
  });
}

function idbDone(tx) {
  return new Promise(function (resolve, reject) {
    tx.oncomplete = function () {
      resolve();
    };
    tx.onerror = function () {
      reject(tx.error);
    };
    tx.onabort = function () {
      reject(tx.error || new Error('aborted'));
    };
  });
}

export const TileCache = {
  _db: null,
  _opening: null,
  _totalBytes: 0,
  _totalCount: 0,
  _totalsKnown: false,
  _totalsStale: false,
  _totalsPromise: null,
  _scanning: false,
  _scanPending: { bytes: 0, count: 0 },
  _enabled: true,
  _maxBytes: 3 * TILE_CACHE_GIB,
  _prefetch: false,
  hits: 0,
  misses: 0,
  _access: new Map(),
  _accessTimer: null,
  _saveQueue: [],
  _saveMarks: new Set(),
  _saveActive: 0,
  _saveTimer: null,
  _prefetchList: [],
  _prefetchBusy: false,
  _evicting: false,

  open: function () {
    let self = this;
    if (this._opening) return this._opening;
    this._opening = new Promise(function (resolve) {
      let idb = tileCacheIdb();
      if (!idb) {
        console.warn('TileCache: IndexedDB error', 'нет IndexedDB');
        resolve();
        return;
      }
      let req;
      try {
        req = idb.open(TILE_CACHE_DB, 1);
      } catch (e) {
        console.warn('TileCache: IndexedDB error', e);
        resolve();
        return;
      }
      req.onupgradeneeded = function () {
        let db = req.result;
        if (!db.objectStoreNames.contains(TILE_CACHE_STORE)) {
          let st = db.createObjectStore(TILE_CACHE_STORE, { keyPath: 'url' });
          st.createIndex('by-access', 'lastAccess');
          st.createIndex('by-layer', 'layerName');
        }
      };
      req.onsuccess = function () {
        self._db = req.result;
        self._loadSettings();
        // The totals are wanted from the start so that the size limit holds
        // in an ordinary run, not only once the settings tab was shown.
        self.computeTotals();
        resolve();
      };
      req.onerror = function () {
        console.warn('TileCache: IndexedDB error', req.error);
        resolve();
      };
      req.onblocked = function () {
        console.warn('TileCache: IndexedDB error', 'blocked');
      };
    });
    return this._opening;
  },

  _loadSettings: function () {
    let s = null;
    try {
      s = JSON.parse(localStorage.getItem(TILE_CACHE_SETTINGS_KEY) || 'null');
    } catch (_) {
      s = null;
    }
    s = s && typeof s === 'object' ? s : {};
    this._enabled = s.enabled !== false;
    let gb = Number(s.maxSizeGB);
    this._maxBytes = (isFinite(gb) && gb > 0 ? gb : 3) * TILE_CACHE_GIB;
    this._prefetch = s.prefetch === true;
  },

  saveSettings: function () {
    ovdStoreSetting(
      TILE_CACHE_SETTINGS_KEY,
      JSON.stringify({
        enabled: !!this._enabled,
        maxSizeGB: Math.round(this._maxBytes / TILE_CACHE_GIB),
        prefetch: !!this._prefetch,
      })
    );
  },

  formatSize: function (bytes) {
    let b = Number(bytes) || 0;
    if (b >= TILE_CACHE_GIB) return (b / TILE_CACHE_GIB).toFixed(1) + ' ГБ';
    if (b >= 1024 * 1024) return Math.round(b / (1024 * 1024)) + ' МБ';
    return Math.round(b / 1024) + ' КБ';
  },

  _usable: function () {
    return !!(this._db && this._enabled);
  },

  get: function (url) {
    let self = this;
    if (!this._usable()) return Promise.resolve(null);
    return new Promise(function (resolve) {
      try {
        let tx = self._db.transaction(TILE_CACHE_STORE, 'readonly');
        idbRequest(tx.objectStore(TILE_CACHE_STORE).get(url)).then(
          function (rec) {
            if (rec && rec.blob) {
              self.hits++;
              self._queueAccess(url, (Number(rec.accessCount) || 0) + 1);
              resolve(rec.blob);
            } else {
              self.misses++;
              resolve(null);
            }
          },
          function () {
            resolve(null);
          }
        );
      } catch (_) {
        resolve(null);
      }
    });
  },

  has: function (url) {
    let self = this;
    if (!this._db) return Promise.resolve(false);
    return new Promise(function (resolve) {
      try {
        let tx = self._db.transaction(TILE_CACHE_STORE, 'readonly');
        idbRequest(tx.objectStore(TILE_CACHE_STORE).count(url)).then(
          function (n) {
            resolve(n > 0);
          },
          function () {
            resolve(false);
          }
        );
      } catch (_) {
        resolve(false);
      }
    });
  },

  _queueAccess: function (url, count) {
    let self = this;
    let prev = this._access.get(url);
    this._access.set(url, { lastAccess: Date.now(), accessCount: Math.max(count, prev ? prev.accessCount : 0) });
    if (this._accessTimer) return;
    this._accessTimer = setTimeout(function () {
      self._accessTimer = null;
      self._flushAccess();
    }, TILE_CACHE_ACCESS_FLUSH_MS);
  },

  _flushAccess: function () {
    let pending = this._access;
    this._access = new Map();
    if (!this._db || !pending.size) return Promise.resolve();
    try {
      let tx = this._db.transaction(TILE_CACHE_STORE, 'readwrite');
      let st = tx.objectStore(TILE_CACHE_STORE);
      pending.forEach(function (upd, url) {
        let r = st.get(url);
        r.onsuccess = function () {
          let rec = r.result;
          if (!rec) return;
          rec.lastAccess = upd.lastAccess;
          rec.accessCount = Math.max(Number(rec.accessCount) || 0, upd.accessCount);
          st.put(rec);
        };
      });
      return idbDone(tx).catch(function () {});
    } catch (_) {
      return Promise.resolve();
    }
  },

  put: function (url, blob, layerName) {
    let self = this;
    if (!this._usable() || !blob) return Promise.resolve();
    return new Promise(function (resolve) {
      let size = Number(blob.size) || 0;
      let oldSize = 0;
      let isNew = true;
      let duringScan = self._scanning;
      try {
        let tx = self._db.transaction(TILE_CACHE_STORE, 'readwrite');
        let st = tx.objectStore(TILE_CACHE_STORE);
        let r = st.get(url);
        r.onsuccess = function () {
          let old = r.result;
          let now = Date.now();
          if (old) {
            isNew = false;
            oldSize = Number(old.size) || 0;
          }
          st.put({
            url: url,
            blob: blob,
            size: size,
            layerName: layerName || 'unknown',
            lastAccess: now,
            accessCount: old ? (Number(old.accessCount) || 0) + 1 : 1,
            createdAt: old && old.createdAt ? old.createdAt : now,
          });
        };
        idbDone(tx).then(
          function () {
            let dBytes = size - oldSize;
            let dCount = isNew ? 1 : 0;
            if (duringScan && self._scanning) {
              // Written after the running scan began: the scan does not see it.
              self._scanPending.bytes += dBytes;
              self._scanPending.count += dCount;
            } else if (self._totalsKnown) {
              self._totalBytes += dBytes;
              self._totalCount += dCount;
              if (self._totalBytes > self._maxBytes) self._evict();
            } else {
              self._totalsStale = true;
            }
            resolve();
          },
          function () {
            resolve();
          }
        );
      } catch (_) {
        resolve();
      }
    });
  },

  computeTotals: function () {
    let self = this;
    if (this._totalsPromise) return this._totalsPromise;
    if (!this._db) return Promise.resolve();
    this._totalsPromise = new Promise(function (resolve) {
      let bytes = 0;
      let count = 0;
      try {
        let tx = self._db.transaction(TILE_CACHE_STORE, 'readonly');
        self._scanning = true;
        self._scanPending = { bytes: 0, count: 0 };
        let cur = tx.objectStore(TILE_CACHE_STORE).openCursor();
        cur.onsuccess = function () {
          let c = cur.result;
          if (!c) return;
          bytes += Number(c.value && c.value.size) || 0;
          count++;
          c.continue();
        };
        idbDone(tx)
          .then(
            function () {
              self._totalBytes = bytes + self._scanPending.bytes;
              self._totalCount = count + self._scanPending.count;
              self._totalsKnown = true;
              self._totalsStale = false;
            },
            function () {
              self._totalsStale = true;
            }
          )
          .then(function () {
            self._scanning = false;
            self._totalsPromise = null;
            if (self._totalsKnown && self._totalBytes > self._maxBytes) self._evict();
            resolve();
          });
      } catch (_) {
        self._scanning = false;
        self._totalsPromise = null;
        resolve();
      }
    });
    return this._totalsPromise;
  },

  _evict: function () {
    let self = this;
    if (this._evicting || !this._db) return Promise.resolve();
    this._evicting = true;
    let goal = this._maxBytes * TILE_CACHE_EVICT_GOAL;
    return new Promise(function (resolve) {
      try {
        let tx = self._db.transaction(TILE_CACHE_STORE, 'readwrite');
        let cur = tx.objectStore(TILE_CACHE_STORE).index('by-access').openCursor();
        cur.onsuccess = function () {
          let c = cur.result;
          if (!c || self._totalBytes <= goal) return;
          let size = Number(c.value && c.value.size) || 0;
          c.delete();
          self._totalBytes -= size;
          self._totalCount -= 1;
          c.continue();
        };
        idbDone(tx)
          .catch(function () {
            self._totalsKnown = false;
            self._totalsStale = true;
          })
          .then(function () {
            self._evicting = false;
            resolve();
          });
      } catch (_) {
        self._evicting = false;
        resolve();
      }
    });
  },

  getLayerStats: function () {
    let self = this;
    if (!this._db) return Promise.resolve([]);
    return new Promise(function (resolve) {
      let by = new Map();
      try {
        let tx = self._db.transaction(TILE_CACHE_STORE, 'readonly');
        let cur = tx.objectStore(TILE_CACHE_STORE).openCursor();
        cur.onsuccess = function () {
          let c = cur.result;
          if (!c) return;
          let name = (c.value && c.value.layerName) || '?';
          let e = by.get(name) || { name: name, count: 0, size: 0 };
          e.count++;
          e.size += Number(c.value && c.value.size) || 0;
          by.set(name, e);
          c.continue();
        };
        idbDone(tx).then(
          function () {
            resolve(
              Array.from(by.values()).sort(function (a, b) {
                return b.size - a.size;
              })
            );
          },
          function () {
            resolve([]);
          }
        );
      } catch (_) {
        resolve([]);
      }
    });
  },

  clearAll: function () {
    let self = this;
    if (!this._db) return Promise.resolve();
    return new Promise(function (resolve) {
      try {
        let tx = self._db.transaction(TILE_CACHE_STORE, 'readwrite');
        tx.objectStore(TILE_CACHE_STORE).clear();
        idbDone(tx).then(
          function () {
            self._totalBytes = 0;
            self._totalCount = 0;
            self._totalsKnown = true;
            self._totalsStale = false;
            resolve();
          },
          function () {
            resolve();
          }
        );
      } catch (_) {
        resolve();
      }
    });
  },

  queueSave: function (url, layerName) {
    if (!this._usable() || !url) return;
    if (this._saveMarks.has(url)) return;
    this._saveMarks.add(url);
    this._saveQueue.push({ url: url, layerName: layerName });
    while (this._saveQueue.length > TILE_CACHE_SAVE_QUEUE_MAX) {
      let dropped = this._saveQueue.shift();
      this._saveMarks.delete(dropped.url);
    }
    this._pumpSaves();
  },

  _pumpSaves: function () {
    let self = this;
    while (this._saveActive < TILE_CACHE_SAVE_PARALLEL && this._saveQueue.length) {
      let job = this._saveQueue.shift();
      this._saveActive++;
      (function (job) {
        Promise.resolve()
          .then(function () {
            return fetchTileBlobForCache(job.url);
          })
          .then(function (blob) {
            if (blob && blob.size > 0) return self.put(job.url, blob, job.layerName);
          })
          .catch(function () {})
          .then(function () {
            self._saveActive--;
            self._saveMarks.delete(job.url);
            if (self._saveQueue.length && !self._saveTimer) {
              self._saveTimer = setTimeout(function () {
                self._saveTimer = null;
                self._pumpSaves();
              }, 80);
            }
          });
      })(job);
    }
  },

  queuePrefetch: function (url, layerName) {
    if (!this._prefetch || !this._usable() || !url) return;
    if (this._prefetchList.length > TILE_CACHE_PREFETCH_MAX) this._prefetchList.length = TILE_CACHE_PREFETCH_MAX;
    this._prefetchList.push({ url: url, layerName: layerName });
    this._runPrefetch();
  },

  clearPrefetchQueue: function () {
    this._prefetchList = [];
  },

  _runPrefetch: function () {
    let self = this;
    if (this._prefetchBusy) return;
    let job = this._prefetchList.pop();
    if (!job) return;
    this._prefetchBusy = true;
    this.has(job.url)
      .then(function (exists) {
        if (exists || !self._usable()) return;
        return fetchTileBlobForCache(job.url).then(function (blob) {
          if (blob && blob.size > 0) return self.put(job.url, blob, job.layerName);
        });
      })
      .catch(function () {})
      .then(function () {
        setTimeout(function () {
          self._prefetchBusy = false;
          self._runPrefetch();
        }, TILE_CACHE_PREFETCH_GAP_MS);
      });
  },
};

// A tile layer reading through the cache; the network is never kept waiting
// longer than the fallback time.
export let CachedTileLayer;

// ---- settings tab "Кэш карт" ----

export async function updateCacheUI() {
  await TileCache.open();
  let en = document.getElementById('setting-cache-enabled');
  let mx = document.getElementById('setting-cache-max-size');
  let lbl = document.getElementById('cache-max-val');
  let pf = document.getElementById('setting-cache-prefetch');
  let gb = Math.round(TileCache._maxBytes / TILE_CACHE_GIB);
  if (en) en.checked = !!TileCache._enabled;
  if (mx) mx.value = String(gb);
  if (lbl) lbl.textContent = gb + ' ГБ';
  if (pf) pf.checked = !!TileCache._prefetch;
  if (!TileCache._totalsKnown || TileCache._totalsStale) await TileCache.computeTotals();
  let used = TileCache._totalBytes;
  let set = function (id, text) {
    let el = document.getElementById(id);
    if (el) el.textContent = text;
  };
  set('cache-current-size', TileCache.formatSize(used));
  set('cache-tile-count', countOf(TileCache._totalCount, TILES, TileCache._totalCount.toLocaleString('ru-RU')));
  let bar = document.getElementById('cache-fill-bar');
  if (bar) {
    let pct = TileCache._maxBytes > 0 ? Math.min(100, Math.round((used / TileCache._maxBytes) * 100)) : 0;
    bar.style.width = pct + '%';
  }
  set('cache-hits', String(TileCache.hits));
  set('cache-misses', String(TileCache.misses));
  let list = document.getElementById('cache-layer-stats');
  if (list) {
    let stats = await TileCache.getLayerStats();
    list.innerHTML = stats.length
      ? stats
          .map(function (s) {
            return (
              '<div class="cache-layer-row"><span class="cache-layer-name">' +
              escapeHtml(s.name) +
              '</span><span class="cache-layer-size">' +
              escapeHtml(TileCache.formatSize(s.size)) +
              ' · ' +
              escapeHtml(s.count) +
              ' т.</span></div>'
            );
          })
          .join('')
      : '<div class="cache-layer-empty">Кэш пуст</div>';
  }
}

async function clearTileCache() {
  if (!(await ovdConfirmDanger('Очистить весь кэш карт?', 'Очистить'))) return;
  await TileCache.clearAll();
  showToast('🗑 Кэш карт очищен');
  await updateCacheUI();
}

export function initTilesCache() {
  publish({ coverageAlternatives, probeTileStatus });
  publishBinding('TileCache', () => TileCache);
  registerActions({ clearTileCache });
  CachedTileLayer = L.TileLayer.extend({
    createTile: function (coords, done) {
      let self = this;
      let tile = document.createElement('img');
      tile.setAttribute('role', 'presentation');
      tile.alt = '';
      if (this.options.crossOrigin || this.options.crossOrigin === '') {
        tile.crossOrigin = this.options.crossOrigin === true ? '' : this.options.crossOrigin;
      }
      let url = this.getTileUrl(coords);
      let name = this.options._cacheName || 'unknown';
      let directStarted = false;
      let finished = false;
      let objectUrl = null;
      let fallbackFired = false;
      let failed = false;

      function releaseObjectUrl() {
        if (objectUrl) {
          URL.revokeObjectURL(objectUrl);
          objectUrl = null;
        }
      }
      function loadDirect() {
        if (directStarted) return;
        directStarted = true;
        clearTimeout(timer);
        releaseObjectUrl();
        tile.onload = function () {
          if (finished) return;
          finished = true;
          done(null, tile);
        };
        tile.onerror = function () {
          if (finished) return;
          finished = true;
          failed = true;
          let err = new Error('tile load failed');
          err.url = url;
          done(err, tile);
        };
        tile.src = url;
      }
      const timer = setTimeout(function () {
        fallbackFired = true;
        loadDirect();
      }, TILE_CACHE_FALLBACK_MS);

      function drawBlob(blob) {
        if (directStarted || finished) return;
        clearTimeout(timer);
        objectUrl = URL.createObjectURL(blob);
        tile.onload = function () {
          releaseObjectUrl();
          if (finished) return;
          finished = true;
          done(null, tile);
        };
        tile.onerror = function () {
          // A damaged record never leaves a hole: take the network instead.
          releaseObjectUrl();
          loadDirect();
        };
        tile.src = objectUrl;
      }

      TileCache.open()
        .then(function () {
          if (!TileCache._usable()) {
            loadDirect();
            return;
          }
          return TileCache.get(url).then(function (blob) {
            if (blob) {
              if (!fallbackFired) drawBlob(blob);
              return;
            }
            if (!fallbackFired) loadDirect();
            setTimeout(function () {
              // A tile the server did not give (no network) is not asked
              // for again to be stored, nor are its neighbours.
              if (failed) return;
              TileCache.queueSave(url, name);
              self._prefetchNeighbours(coords, name);
            }, TILE_CACHE_SAVE_DELAY_MS);
          });
        })
        .catch(function () {
          loadDirect();
        });
      return tile;
    },

    _prefetchNeighbours: function (coords, name) {
      if (!TileCache._prefetch) return;
      for (let dx = -1; dx <= 1; dx++) {
        for (let dy = -1; dy <= 1; dy++) {
          if (!dx && !dy) continue;
          let c = L.point(coords.x + dx, coords.y + dy);
          c.z = coords.z;
          try {
            TileCache.queuePrefetch(this.getTileUrl(c), name);
            // eslint-disable-next-line page/no-silent-catch -- a neighbour outside the layer's bounds has no address
          } catch (_) {}
        }
      }
    },
  });
}
