/* The page's own tile cache (IndexedDB): tiles shown once appear at once and
 * without a network the next time. The cache never delays drawing: a tile
 * not found within 700 ms is loaded from the network, and the cache fills
 * itself in the background.
 */

const TILE_CACHE_DB = 'ovd-tile-cache';
const TILE_CACHE_STORE = 'tiles';
const TILE_CACHE_SETTINGS_KEY = 'ovd-cache-settings';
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
  try {
    return typeof indexedDB !== 'undefined' ? indexedDB : null;
  } catch (_) {
    return null;
  }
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

const TileCache = {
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
    var self = this;
    if (this._opening) return this._opening;
    this._opening = new Promise(function (resolve) {
      var idb = tileCacheIdb();
      if (!idb) {
        console.warn('TileCache: IndexedDB error', 'нет IndexedDB');
        resolve();
        return;
      }
      var req;
      try {
        req = idb.open(TILE_CACHE_DB, 1);
      } catch (e) {
        console.warn('TileCache: IndexedDB error', e);
        resolve();
        return;
      }
      req.onupgradeneeded = function () {
        var db = req.result;
        if (!db.objectStoreNames.contains(TILE_CACHE_STORE)) {
          var st = db.createObjectStore(TILE_CACHE_STORE, { keyPath: 'url' });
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
    var s = null;
    try {
      s = JSON.parse(localStorage.getItem(TILE_CACHE_SETTINGS_KEY) || 'null');
    } catch (_) {
      s = null;
    }
    s = s && typeof s === 'object' ? s : {};
    this._enabled = s.enabled !== false;
    var gb = Number(s.maxSizeGB);
    this._maxBytes = (isFinite(gb) && gb > 0 ? gb : 3) * TILE_CACHE_GIB;
    this._prefetch = s.prefetch === true;
  },

  saveSettings: function () {
    try {
      localStorage.setItem(
        TILE_CACHE_SETTINGS_KEY,
        JSON.stringify({ enabled: !!this._enabled, maxSizeGB: Math.round(this._maxBytes / TILE_CACHE_GIB), prefetch: !!this._prefetch })
      );
    } catch (_) {
      /* not kept */
    }
  },

  formatSize: function (bytes) {
    var b = Number(bytes) || 0;
    if (b >= TILE_CACHE_GIB) return (b / TILE_CACHE_GIB).toFixed(1) + ' ГБ';
    if (b >= 1024 * 1024) return Math.round(b / (1024 * 1024)) + ' МБ';
    return Math.round(b / 1024) + ' КБ';
  },

  _usable: function () {
    return !!(this._db && this._enabled);
  },

  get: function (url) {
    var self = this;
    if (!this._usable()) return Promise.resolve(null);
    return new Promise(function (resolve) {
      try {
        var tx = self._db.transaction(TILE_CACHE_STORE, 'readonly');
        idbRequest(tx.objectStore(TILE_CACHE_STORE).get(url)).then(function (rec) {
          if (rec && rec.blob) {
            self.hits++;
            self._queueAccess(url, (Number(rec.accessCount) || 0) + 1);
            resolve(rec.blob);
          } else {
            self.misses++;
            resolve(null);
          }
        }, function () {
          resolve(null);
        });
      } catch (_) {
        resolve(null);
      }
    });
  },

  has: function (url) {
    var self = this;
    if (!this._db) return Promise.resolve(false);
    return new Promise(function (resolve) {
      try {
        var tx = self._db.transaction(TILE_CACHE_STORE, 'readonly');
        idbRequest(tx.objectStore(TILE_CACHE_STORE).count(url)).then(function (n) {
          resolve(n > 0);
        }, function () {
          resolve(false);
        });
      } catch (_) {
        resolve(false);
      }
    });
  },

  _queueAccess: function (url, count) {
    var self = this;
    var prev = this._access.get(url);
    this._access.set(url, { lastAccess: Date.now(), accessCount: Math.max(count, prev ? prev.accessCount : 0) });
    if (this._accessTimer) return;
    this._accessTimer = setTimeout(function () {
      self._accessTimer = null;
      self._flushAccess();
    }, TILE_CACHE_ACCESS_FLUSH_MS);
  },

  _flushAccess: function () {
    var pending = this._access;
    this._access = new Map();
    if (!this._db || !pending.size) return Promise.resolve();
    try {
      var tx = this._db.transaction(TILE_CACHE_STORE, 'readwrite');
      var st = tx.objectStore(TILE_CACHE_STORE);
      pending.forEach(function (upd, url) {
        var r = st.get(url);
        r.onsuccess = function () {
          var rec = r.result;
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
    var self = this;
    if (!this._usable() || !blob) return Promise.resolve();
    return new Promise(function (resolve) {
      var size = Number(blob.size) || 0;
      var oldSize = 0;
      var isNew = true;
      var duringScan = self._scanning;
      try {
        var tx = self._db.transaction(TILE_CACHE_STORE, 'readwrite');
        var st = tx.objectStore(TILE_CACHE_STORE);
        var r = st.get(url);
        r.onsuccess = function () {
          var old = r.result;
          var now = Date.now();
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
            createdAt: old && old.createdAt ? old.createdAt : now
          });
        };
        idbDone(tx).then(function () {
          var dBytes = size - oldSize;
          var dCount = isNew ? 1 : 0;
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
        }, function () {
          resolve();
        });
      } catch (_) {
        resolve();
      }
    });
  },

  computeTotals: function () {
    var self = this;
    if (this._totalsPromise) return this._totalsPromise;
    if (!this._db) return Promise.resolve();
    this._totalsPromise = new Promise(function (resolve) {
      var bytes = 0;
      var count = 0;
      try {
        var tx = self._db.transaction(TILE_CACHE_STORE, 'readonly');
        self._scanning = true;
        self._scanPending = { bytes: 0, count: 0 };
        var cur = tx.objectStore(TILE_CACHE_STORE).openCursor();
        cur.onsuccess = function () {
          var c = cur.result;
          if (!c) return;
          bytes += Number(c.value && c.value.size) || 0;
          count++;
          c.continue();
        };
        idbDone(tx).then(function () {
          self._totalBytes = bytes + self._scanPending.bytes;
          self._totalCount = count + self._scanPending.count;
          self._totalsKnown = true;
          self._totalsStale = false;
        }, function () {
          self._totalsStale = true;
        }).then(function () {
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
    var self = this;
    if (this._evicting || !this._db) return Promise.resolve();
    this._evicting = true;
    var goal = this._maxBytes * TILE_CACHE_EVICT_GOAL;
    return new Promise(function (resolve) {
      try {
        var tx = self._db.transaction(TILE_CACHE_STORE, 'readwrite');
        var cur = tx.objectStore(TILE_CACHE_STORE).index('by-access').openCursor();
        cur.onsuccess = function () {
          var c = cur.result;
          if (!c || self._totalBytes <= goal) return;
          var size = Number(c.value && c.value.size) || 0;
          c.delete();
          self._totalBytes -= size;
          self._totalCount -= 1;
          c.continue();
        };
        idbDone(tx).catch(function () {
          self._totalsKnown = false;
          self._totalsStale = true;
        }).then(function () {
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
    var self = this;
    if (!this._db) return Promise.resolve([]);
    return new Promise(function (resolve) {
      var by = new Map();
      try {
        var tx = self._db.transaction(TILE_CACHE_STORE, 'readonly');
        var cur = tx.objectStore(TILE_CACHE_STORE).openCursor();
        cur.onsuccess = function () {
          var c = cur.result;
          if (!c) return;
          var name = (c.value && c.value.layerName) || '?';
          var e = by.get(name) || { name: name, count: 0, size: 0 };
          e.count++;
          e.size += Number(c.value && c.value.size) || 0;
          by.set(name, e);
          c.continue();
        };
        idbDone(tx).then(function () {
          resolve(Array.from(by.values()).sort(function (a, b) {
            return b.size - a.size;
          }));
        }, function () {
          resolve([]);
        });
      } catch (_) {
        resolve([]);
      }
    });
  },

  clearAll: function () {
    var self = this;
    if (!this._db) return Promise.resolve();
    return new Promise(function (resolve) {
      try {
        var tx = self._db.transaction(TILE_CACHE_STORE, 'readwrite');
        tx.objectStore(TILE_CACHE_STORE).clear();
        idbDone(tx).then(function () {
          self._totalBytes = 0;
          self._totalCount = 0;
          self._totalsKnown = true;
          self._totalsStale = false;
          resolve();
        }, function () {
          resolve();
        });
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
      var dropped = this._saveQueue.shift();
      this._saveMarks.delete(dropped.url);
    }
    this._pumpSaves();
  },

  _pumpSaves: function () {
    var self = this;
    while (this._saveActive < TILE_CACHE_SAVE_PARALLEL && this._saveQueue.length) {
      var job = this._saveQueue.shift();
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
    var self = this;
    if (this._prefetchBusy) return;
    var job = this._prefetchList.pop();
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
  }
};

function guessTileMime(url) {
  var u = String(url || '').split('?')[0].split('#')[0].toLowerCase();
  if (/\.jpe?g$/.test(u)) return 'image/jpeg';
  if (/\.webp$/.test(u)) return 'image/webp';
  if (/\.gif$/.test(u)) return 'image/gif';
  return 'image/png';
}

// Tile bytes as the native fetch replies them: a list of numbers, typed
// bytes, a buffer or {data: [...]}; anything else counts as empty.
function tileReplyBytes(reply) {
  if (!reply) return new Uint8Array(0);
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply)) return Uint8Array.from(reply);
  if (reply && Array.isArray(reply.data)) return Uint8Array.from(reply.data);
  return new Uint8Array(0);
}

// The native tile fetch ends its error text with ": status code N". Only that
// tail tells a missing tile; digits elsewhere (in the URL) say nothing.
function isMissingTileError(text) {
  var m = /: status code (\d+)\s*$/.exec(String(text || ''));
  return !!m && (m[1] === '404' || m[1] === '410' || m[1] === '204');
}

function hostRuntime() {
  return typeof isAppRuntime === 'function' && isAppRuntime();
}

async function fetchTileBlobForCache(url) {
  try {
    var r = await fetch(url);
    if (r.ok) {
      var b = await r.blob();
      if (b && b.size > 0) return b;
    }
  } catch (_) {
    /* cross-origin refusal or network: try the other roads */
  }
  if (hostRuntime()) {
    try {
      var bytes = tileReplyBytes(await appInvoke('fetch_tile_bytes', { url: url }));
      if (bytes.length) return new Blob([bytes], { type: guessTileMime(url) });
    } catch (e) {
      console.warn('TileCache: native tile fetch failed:', redactTileUrl(String((e && e.message) || e)).slice(0, 200));
    }
  }
  return new Promise(function (resolve) {
    try {
      var img = new Image();
      img.crossOrigin = 'anonymous';
      img.onload = function () {
        try {
          var c = document.createElement('canvas');
          c.width = img.naturalWidth || 256;
          c.height = img.naturalHeight || 256;
          c.getContext('2d').drawImage(img, 0, 0);
          c.toBlob(function (b) {
            resolve(b || null);
          }, 'image/png');
        } catch (_) {
          resolve(null);
        }
      };
      img.onerror = function () {
        resolve(null);
      };
      img.src = url;
    } catch (_) {
      resolve(null);
    }
  });
}

// "ok", "missing" or "error": tells missing coverage from a network fault.
async function probeTileStatus(url, timeoutMs) {
  var ms = timeoutMs === undefined ? 6000 : timeoutMs;
  if (!/^https?:\/\//i.test(String(url || ''))) return 'error';
  var ctrl = typeof AbortController !== 'undefined' ? new AbortController() : null;
  var timer = setTimeout(function () {
    if (ctrl) ctrl.abort();
  }, ms);
  try {
    var r = await fetch(url, { cache: 'no-store', signal: ctrl ? ctrl.signal : undefined });
    if (r.status === 404 || r.status === 410 || r.status === 204) return 'missing';
    if (!r.ok) return 'error';
    var b = await r.arrayBuffer();
    return b.byteLength > 0 ? 'ok' : 'missing';
  } catch (_) {
    if (!hostRuntime()) return 'error';
    try {
      var bytes = tileReplyBytes(await appInvoke('fetch_tile_bytes', { url: url }));
      return bytes.length ? 'ok' : 'missing';
    } catch (e) {
      return isMissingTileError(String((e && e.message) || e)) ? 'missing' : 'error';
    }
  } finally {
    clearTimeout(timer);
  }
}

const TILE_COVERAGE_FAMILY = ['ГГЦ 250м', 'ГГЦ 500м', 'ГГЦ 1км', 'ГГЦ 2км', 'Генштаб 250м'];

function tileAtPoint(lat, lng, z) {
  var n = Math.pow(2, z);
  var rad = (lat * Math.PI) / 180;
  var x = Math.floor(((lng + 180) / 360) * n);
  var y = Math.floor(((1 - Math.asinh(Math.tan(rad)) / Math.PI) / 2) * n);
  return { x: Math.min(n - 1, Math.max(0, x)), y: Math.min(n - 1, Math.max(0, y)) };
}

// Other topographic sheets that have a tile where this one has none.
async function coverageAlternatives(name, lat, lng, zoom) {
  if (!isFinite(lat) || !isFinite(lng)) return null;
  var aliases = hiddenAliases(name);
  var own = TILE_COVERAGE_FAMILY.filter(function (m) {
    return hiddenAliases(m).some(function (a) {
      return aliases.indexOf(a) >= 0;
    });
  });
  if (!own.length) return null;
  var others = TILE_COVERAGE_FAMILY.filter(function (m) {
    return own.indexOf(m) < 0;
  });
  var results = await Promise.all(others.map(function (m) {
    var label = resolveBaseLayerName(m);
    var z = Math.round(zoom === undefined || zoom === null || !isFinite(zoom) ? 10 : zoom);
    z = Math.max(0, Math.min(getLayerAvailableMaxZoom(label), z));
    var t = tileAtPoint(lat, lng, z);
    var url = getTileUrl(label, t.x, t.y, z);
    return (url ? probeTileStatus(url, 5000) : Promise.resolve('error')).then(function (st) {
      return { name: layerDisplayName(label), st: st };
    });
  }));
  if (results.every(function (r) { return r.st === 'error'; })) return null;
  return results.filter(function (r) { return r.st === 'ok'; }).map(function (r) { return r.name; });
}

// A tile layer reading through the cache; the network is never kept waiting
// longer than the fallback time.
const CachedTileLayer = L.TileLayer.extend({
  createTile: function (coords, done) {
    var self = this;
    var tile = document.createElement('img');
    tile.setAttribute('role', 'presentation');
    tile.alt = '';
    if (this.options.crossOrigin || this.options.crossOrigin === '') {
      tile.crossOrigin = this.options.crossOrigin === true ? '' : this.options.crossOrigin;
    }
    var url = this.getTileUrl(coords);
    var name = this.options._cacheName || 'unknown';
    var directStarted = false;
    var finished = false;
    var objectUrl = null;
    var fallbackFired = false;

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
        var err = new Error('tile load failed');
        err.url = url;
        done(err, tile);
      };
      tile.src = url;
    }
    var timer = setTimeout(function () {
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
    for (var dx = -1; dx <= 1; dx++) {
      for (var dy = -1; dy <= 1; dy++) {
        if (!dx && !dy) continue;
        var c = L.point(coords.x + dx, coords.y + dy);
        c.z = coords.z;
        try {
          TileCache.queuePrefetch(this.getTileUrl(c), name);
        } catch (_) {
          /* outside the layer's bounds */
        }
      }
    }
  }
});

// ---- settings tab "Кэш карт" ----

async function updateCacheUI() {
  await TileCache.open();
  var en = document.getElementById('setting-cache-enabled');
  var mx = document.getElementById('setting-cache-max-size');
  var lbl = document.getElementById('cache-max-val');
  var pf = document.getElementById('setting-cache-prefetch');
  var gb = Math.round(TileCache._maxBytes / TILE_CACHE_GIB);
  if (en) en.checked = !!TileCache._enabled;
  if (mx) mx.value = String(gb);
  if (lbl) lbl.textContent = gb + ' ГБ';
  if (pf) pf.checked = !!TileCache._prefetch;
  if (!TileCache._totalsKnown || TileCache._totalsStale) await TileCache.computeTotals();
  var used = TileCache._totalBytes;
  var set = function (id, text) {
    var el = document.getElementById(id);
    if (el) el.textContent = text;
  };
  set('cache-current-size', TileCache.formatSize(used));
  set('cache-tile-count', TileCache._totalCount.toLocaleString('ru-RU') + ' тайлов');
  var bar = document.getElementById('cache-fill-bar');
  if (bar) {
    var pct = TileCache._maxBytes > 0 ? Math.min(100, Math.round((used / TileCache._maxBytes) * 100)) : 0;
    bar.style.width = pct + '%';
  }
  set('cache-hits', String(TileCache.hits));
  set('cache-misses', String(TileCache.misses));
  var list = document.getElementById('cache-layer-stats');
  if (list) {
    var stats = await TileCache.getLayerStats();
    var esc = typeof escapeHtml === 'function' ? escapeHtml : ovEscapeHtml;
    list.innerHTML = stats.length
      ? stats.map(function (s) {
          return '<div class="cache-layer-row"><span class="cache-layer-name">' + esc(s.name) + '</span><span class="cache-layer-size">' +
            esc(TileCache.formatSize(s.size)) + ' · ' + esc(s.count) + ' т.</span></div>';
        }).join('')
      : '<div class="cache-layer-empty">Кэш пуст</div>';
  }
}

async function clearTileCache() {
  var ok = typeof ovdConfirmDanger === 'function' ? await ovdConfirmDanger('Очистить весь кэш карт?', 'Очистить') : false;
  if (!ok) return;
  await TileCache.clearAll();
  if (typeof showToast === 'function') showToast('🗑 Кэш карт очищен');
  await updateCacheUI();
}

// The page's own escaper, for when the shell's helper is not there.
function ovEscapeHtml(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/[&<>"']/g, function (c) {
    return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
  });
}
