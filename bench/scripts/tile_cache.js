'use strict';
// Page tile cache: put throughput and get latency at 10^4 and 10^5 records,
// the page's TileCache against raw IndexedDB calls on the same in-memory
// IndexedDB (the cost of its bookkeeping) and a plain Map (the floor).
const { performance } = require('node:perf_hooks');
const { verdict } = require('../../bench/lib/verdict');
const { IDBFactory, IDBKeyRange } = require('fake-indexeddb');
const { modulePage } = require('../../tests/page/lib/page-modules');

const TILE = new Uint8Array(512).fill(7);
const GETS = 2000;

// The page's tile cache module in a page of its own.
async function cachePage() {
  const p = await modulePage(['ui/raster/tiles-cache.js'], {
    console: { log() {}, warn() {}, error() {} },
    globals: { L: { TileLayer: { extend: () => function () {} } }, indexedDB: new IDBFactory(), IDBKeyRange, Blob },
  });
  return p.TileCache;
}

function rawDb() {
  const idb = new IDBFactory();
  return new Promise((resolve, reject) => {
    const req = idb.open('bench', 1);
    req.onupgradeneeded = () => {
      const st = req.result.createObjectStore('tiles', { keyPath: 'url' });
      st.createIndex('by-access', 'lastAccess');
      st.createIndex('by-layer', 'layerName');
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function rawPut(db, url, blob) {
  return new Promise((resolve, reject) => {
    const tx = db.transaction('tiles', 'readwrite');
    tx.objectStore('tiles').put({
      url,
      blob,
      size: blob.size,
      layerName: 'bench',
      lastAccess: Date.now(),
      accessCount: 1,
      createdAt: Date.now(),
    });
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
}

function rawGet(db, url) {
  return new Promise((resolve, reject) => {
    const r = db.transaction('tiles', 'readonly').objectStore('tiles').get(url);
    r.onsuccess = () => resolve(r.result ? r.result.blob : null);
    r.onerror = () => reject(r.error);
  });
}

async function timePuts(n, put) {
  const blob = new Blob([TILE], { type: 'image/png' });
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await put(`https://t/${i % 20}/${i}/${i >> 3}.png`, blob);
  return n / ((performance.now() - t0) / 1000);
}

async function timeGets(n, get) {
  const samples = [];
  for (let k = 0; k < GETS; k++) {
    const i = Math.floor(Math.random() * n);
    const t0 = performance.now();
    await get(`https://t/${i % 20}/${i}/${i >> 3}.png`);
    samples.push(performance.now() - t0);
  }
  samples.sort((a, b) => a - b);
  return { mean: samples.reduce((s, v) => s + v, 0) / samples.length, p95: samples[Math.floor(samples.length * 0.95)] };
}

function fmt(v) {
  return v >= 100 ? v.toFixed(0) : v >= 1 ? v.toFixed(2) : v.toFixed(4);
}

(async () => {
  for (const n of [1e4, 1e5]) {
    const cache = await cachePage();
    await cache.open();
    cache._maxBytes = Number.MAX_SAFE_INTEGER;
    const db = await rawDb();
    const map = new Map();
    const putCache = await timePuts(n, (u, b) => cache.put(u, b, 'bench'));
    const putRaw = await timePuts(n, (u, b) => rawPut(db, u, b));
    const putMap = await timePuts(n, async (u, b) => {
      map.set(u, b);
    });
    const getCache = await timeGets(n, (u) => cache.get(u));
    const getRaw = await timeGets(n, (u) => rawGet(db, u));
    const getMap = await timeGets(n, async (u) => map.get(u));
    console.log(`records ${n}`);
    console.log(
      `  put  TileCache ${fmt(putCache)}/s  raw IndexedDB ${fmt(putRaw)}/s  Map ${fmt(putMap)}/s  ratio TileCache/raw ${fmt(putCache / putRaw)}`
    );
    console.log(
      `  get  TileCache mean ${fmt(getCache.mean)} ms p95 ${fmt(getCache.p95)} ms  raw mean ${fmt(getRaw.mean)} ms  Map mean ${fmt(getMap.mean)} ms  ratio TileCache/raw ${fmt(getCache.mean / getRaw.mean)}`
    );
    verdict(`TileCache puts against raw IndexedDB, ${n} records`, putCache / putRaw, null);
    verdict(`TileCache gets against raw IndexedDB, ${n} records`, getCache.mean / getRaw.mean, null);
    db.close();
    if (cache._accessTimer) clearTimeout(cache._accessTimer);
  }
  process.exit(0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
