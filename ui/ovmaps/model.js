// The vector map client's model: names, sizes, the comparison of local maps
// with the catalogue, download progress, the region under a point and the
// automatic-switch decision, the theme memory and the life of an
// asynchronous style build. Pure functions over plain values (no document,
// no storage, no renderer), shared by the client, the region window and the
// 3-D view.
import { OVD_STORAGE_KEYS } from '../shell/storage-keys.js';

export const LAYER_PREFIX = 'ovmap:';
export const OVERVIEW_ID = 'russia-overview';
export const FALLBACK_BASE = 'OpenStreetMap';
export const ATTRIBUTION = '© OpenMapTiles © OpenStreetMap contributors';
export const STYLE_BASE = 'ovmap://localhost';
export const AUTOSWITCH_DELAY_MS = 1000;
export const AUTOSWITCH_MIN_ZOOM = 6;
export const CATALOG_RETRY_MS = 60000;
export const THEME_SAFETY_MS = 20000;
export const DUPLICATE_CLICK_MS = 1000;
// The renderer's canvas is the map's size: it is redrawn in the frame of
// every move, so no margin is needed to hide a late frame, and a margin
// costs its area in every render.
export const CANVAS_PADDING = 0;

export const KEYS = Object.freeze({
  theme: OVD_STORAGE_KEYS.ovmapsTheme,
  relief: OVD_STORAGE_KEYS.ovmapsRelief,
  poi: OVD_STORAGE_KEYS.ovmapsPoi,
  autoswitch: OVD_STORAGE_KEYS.ovmapsAutoswitch,
  settingsOpen: OVD_STORAGE_KEYS.ovmapsSettingsOpen,
});

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

export function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(
    /[&<>"']/g,
    (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]
  );
}

export const isLayerName = (name) => typeof name === 'string' && name.startsWith(LAYER_PREFIX);
export const layerIdOf = (name) => (isLayerName(name) ? name.slice(LAYER_PREFIX.length) : null);

export function formatSize(bytes) {
  const b = finite(Number(bytes)) ? Number(bytes) : 0;
  if (b >= 1024 ** 3) return (b / 1024 ** 3).toFixed(1) + ' ГБ';
  if (b >= 1024 ** 2) return Math.round(b / 1024 ** 2) + ' МБ';
  return Math.max(1, Math.round(b / 1024)) + ' КБ';
}

export function shortenRegion(name) {
  return String(name)
    .replace(/Ленинградская обл(?:\.|асть)/g, 'ЛО')
    .replace(/Московская обл(?:\.|асть)/g, 'МО')
    .replace(/Ханты-Мансийский (?:АО|автономный округ)(?:\s*[-‐‑‒–—―]\s*Югра)?/g, 'ХМАО')
    .replace(/Ямало-Ненецкий (?:АО|автономный округ)/g, 'ЯНАО')
    .replace(/\sобласть(?![а-яё])/i, ' обл.');
}

// Catalogue and local entries by id.
export const catalogEntry = (catalog, id) =>
  (catalog && Array.isArray(catalog.maps) ? catalog.maps : []).find((m) => isObject(m) && m.id === id) || null;
export const localEntryOf = (local, id) =>
  (Array.isArray(local) ? local : []).find((m) => isObject(m) && m.id === id) || null;

export function regionName(id, { catalog, local } = {}) {
  const c = catalogEntry(catalog, id);
  if (c && typeof c.name === 'string' && c.name.trim()) return shortenRegion(c.name);
  if (id === OVERVIEW_ID) return 'Обзорная карта России';
  const l = localEntryOf(local, id);
  if (l && typeof l.name === 'string' && l.name.trim() && !/openmaptiles/i.test(l.name)) return shortenRegion(l.name);
  return String(id);
}

export const labelFor = (name, ctx) =>
  isLayerName(name) ? 'Orvanta Maps · ' + regionName(layerIdOf(name), ctx) : name;

export function isOverview(entry, catalog) {
  if (!isObject(entry)) return false;
  if (entry.kind === 'overview' || entry.id === OVERVIEW_ID) return true;
  const c = catalogEntry(catalog, entry.id);
  return !!(c && c.kind === 'overview');
}

// Sizes of a map with its relief files.
export function localTotal(m) {
  if (!isObject(m)) return 0;
  let n = Number(m.size) || 0;
  for (const k of ['dem', 'slope']) if (isObject(m[k])) n += Number(m[k].size) || 0;
  return n;
}
export function catalogTotal(e) {
  if (!isObject(e)) return 0;
  let n = Number(e.size) || 0;
  for (const t of Array.isArray(e.terrain) ? e.terrain : []) if (isObject(t)) n += Number(t.size) || 0;
  return n;
}
export const hasRelief = (m) => isObject(m) && (isObject(m.dem) || isObject(m.slope));

// ---- Local against the catalogue

export function fileState(l, r) {
  if (!isObject(l)) return 'update';
  if (!isObject(r)) return 'none';
  if (Number(l.size) !== Number(r.size)) return 'update';
  if (typeof r.sha256 !== 'string' || !r.sha256) return 'none';
  if (typeof l.sha256 !== 'string' || !l.sha256) return 'verify';
  return l.sha256 === r.sha256.toLowerCase() ? 'none' : 'update';
}

export function updateState(local, remote) {
  if (!isObject(local) || !isObject(remote)) return 'none';
  const states = [fileState(local, remote)];
  for (const t of Array.isArray(remote.terrain) ? remote.terrain : []) {
    if (!isObject(t) || (t.kind !== 'dem' && t.kind !== 'slope')) continue;
    states.push(fileState(local[t.kind], t));
  }
  if (states.includes('update')) return 'update';
  if (states.includes('verify')) return 'verify';
  return 'none';
}

// ---- Download progress

export function progressPct(rec, fallbackTotal) {
  const r = isObject(rec) ? rec : {};
  const total = Number(r.total) > 0 ? Number(r.total) : Number(fallbackTotal) > 0 ? Number(fallbackTotal) : 0;
  if (!total) return 0;
  return Math.max(0, Math.min(100, Math.floor(((Number(r.done) || 0) / total) * 100)));
}

export function progressText(rec, fallbackTotal) {
  const r = isObject(rec) ? rec : {};
  if (r.phase === 'start') return 'Подключение к серверу карт…';
  if (r.phase === 'verify') return 'Проверка контрольной суммы…';
  const total = Number(r.total) > 0 ? Number(r.total) : Number(fallbackTotal) || 0;
  return 'Скачивание ' + progressPct(r, fallbackTotal) + '% · ' + formatSize(r.done) + ' из ' + formatSize(total);
}

export const isRunning = (rec) => isObject(rec) && ['start', 'download', 'verify'].includes(rec.phase);

export function partialPercent(partialBytes, size) {
  const p = Number(partialBytes) || 0;
  const s = Number(size) || 0;
  if (!(p > 0) || !(s > 0)) return 0;
  return Math.min(99, Math.floor((p / s) * 100));
}

// ---- Bounds and the region under a point

// Bounds from outside (the catalogue, a file's metadata): four finite
// numbers inside the globe's ranges, south not above north; a west edge
// east of the east edge is a region across the antimeridian.
export function validBounds(b) {
  if (!Array.isArray(b) || b.length !== 4) return null;
  const [w, s, e, n] = b.map(Number);
  if (![w, s, e, n].every(Number.isFinite)) return null;
  if (w < -180 || w > 180 || e < -180 || e > 180 || s < -90 || s > 90 || n < -90 || n > 90 || s > n) return null;
  return [w, s, e, n];
}

export function inBounds(b, lat, lng) {
  const v = validBounds(b);
  if (!v || !finite(lat) || !finite(lng)) return false;
  const [w, s, e, n] = v;
  if (lat < s || lat > n) return false;
  return w <= e ? lng >= w && lng <= e : lng >= w || lng <= e;
}

export function boundsMiddle(b) {
  const v = validBounds(b);
  if (!v) return null;
  const [w, s, e, n] = v;
  let lng = (w + e) / 2;
  if (w > e) {
    lng = (w + e + 360) / 2;
    if (lng > 180) lng -= 360;
  }
  return { lat: (s + n) / 2, lng };
}

// Candidates: {id, error, overview, bounds} with bounds the catalogue's when
// it has them, else the file's own. Region bounds overlap, so the map on
// screen (prefer) wins where it is inside.
export function regionByBounds(candidates, lat, lng, prefer) {
  const inside = (c) => isObject(c) && !c.error && !c.overview && inBounds(c.bounds, lat, lng);
  const list = Array.isArray(candidates) ? candidates : [];
  if (prefer !== undefined && prefer !== null && list.some((c) => c && c.id === prefer && inside(c))) return prefer;
  const first = list.find(inside);
  return first ? first.id : null;
}

// The candidates of regionAt: local maps, and with includeCatalog the
// catalogue's maps that are not (usably) here.
export function regionCandidates({ local, catalog, includeCatalog }) {
  const out = [];
  const localList = Array.isArray(local) ? local : [];
  for (const m of localList) {
    if (!isObject(m) || !m.id) continue;
    const c = catalogEntry(catalog, m.id);
    out.push({
      id: m.id,
      error: m.error || null,
      overview: isOverview(m, catalog),
      bounds: c && validBounds(c.bounds) ? c.bounds : m.bounds,
      local: true,
    });
  }
  if (includeCatalog) {
    for (const c of catalog && Array.isArray(catalog.maps) ? catalog.maps : []) {
      if (!isObject(c) || !c.id) continue;
      const l = localEntryOf(localList, c.id);
      if (l && !l.error) continue;
      if (l) continue; // already a candidate, with its error
      out.push({ id: c.id, error: null, overview: isOverview(c, catalog), bounds: c.bounds, local: false });
    }
  }
  return out;
}

// The polygon rule decided an id: it counts only when a usable candidate has it.
export function polygonAnswer(id, candidates) {
  return (Array.isArray(candidates) ? candidates : []).some((c) => c && c.id === id && !c.error) ? id : null;
}

// ---- Automatic region switching

export function switchContext(s) {
  const o = isObject(s) ? s : {};
  if (o.moving || !o.enabled || !o.hasMap) return null;
  if (!finite(o.zoom) || o.zoom < AUTOSWITCH_MIN_ZOOM) return null;
  if (!isLayerName(o.baseName) || o.offlineBase || o.offlineActive) return null;
  if (!o.activeId || LAYER_PREFIX + o.activeId !== o.baseName) return null;
  if (!o.centre || !finite(o.centre.lat) || !finite(o.centre.lng)) return null;
  return { activeId: o.activeId, centre: o.centre };
}

// What a check does with the region under the centre: 'switch' to a local
// map, 'offer' a catalogue map, or 'clear' the prompt.
export function switchAction(target, { activeId, local, catalog, dismissed, downloads } = {}) {
  if (!target || target === activeId) return 'clear';
  const l = localEntryOf(local, target);
  if (l && !l.error) return 'switch';
  const c = catalogEntry(catalog, target);
  const dism = dismissed instanceof Set ? dismissed.has(target) : false;
  const busy = isObject(downloads) && isRunning(downloads[target]);
  if (c && !dism && !busy) return 'offer';
  return 'clear';
}

// ---- Themes

// The theme of a map: this run's memory first, then the stored per-map and
// last choices, then the default; the answer is remembered, so storage is
// never read again once a build has awaited something.
export function themeFor(id, memory, read, normalize, fallback) {
  if (isObject(memory) && Object.prototype.hasOwnProperty.call(memory, id)) return normalize(memory[id]);
  let t = null;
  try {
    t = read(KEYS.theme + ':' + id) || read(KEYS.theme) || null;
  } catch (_) {
    t = null;
  }
  const v = normalize(t || fallback);
  if (isObject(memory)) memory[id] = v;
  return v;
}

// ---- The life of a layer's asynchronous work

// A token per layer life and a sequence number per style request: every
// answer of an older life or an older request is dropped.
export function createLife() {
  let token = 0;
  let seq = 0;
  return {
    renew: () => ++token,
    token: () => token,
    next: () => ++seq,
    seq: () => seq,
    isCurrent: (t) => t === token,
    isNewest: (t, s) => t === token && s === seq,
  };
}

// Builds until no setting changed meanwhile; null when the life ended.
export async function buildSettled(life, token, build, alive = () => true) {
  for (;;) {
    const s = life.seq();
    const style = await build();
    if (!life.isCurrent(token) || !alive()) return null;
    if (s === life.seq()) return style;
  }
}

// One restyle: the sequence number is taken before anything is awaited;
// the answer applies only while it is the newest request of a current life.
export async function restyle(life, token, build, apply) {
  const s = life.next();
  const style = await build();
  if (!life.isNewest(token, s)) return { applied: false, seq: s };
  apply(style, s);
  return { applied: true, seq: s };
}

// ---- The region window's list

export function windowGroups({ catalog, local, downloads, filter, collate }) {
  const cmp = collate || ((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const ctx = { catalog, local };
  const ids = [];
  const add = (id) => {
    if (id && !ids.includes(id)) ids.push(id);
  };
  for (const m of catalog && Array.isArray(catalog.maps) ? catalog.maps : []) if (isObject(m)) add(m.id);
  for (const m of Array.isArray(local) ? local : []) if (isObject(m)) add(m.id);
  const q = String(filter || '')
    .trim()
    .toLowerCase();
  const overviewId = ids.find((id) =>
    isOverview(localEntryOf(local, id) || catalogEntry(catalog, id) || { id }, catalog)
  );
  const regular = ids.filter((id) => id !== overviewId && id !== OVERVIEW_ID);
  const matches = (id) => !q || regionName(id, ctx).toLowerCase().includes(q) || id.toLowerCase().includes(q);
  const here = (id) => !!localEntryOf(local, id) || (isObject(downloads) && isRunning(downloads[id]));
  const byName = (a, b) => cmp(regionName(a, ctx), regionName(b, ctx));
  const groups = [];
  const ov = overviewId || OVERVIEW_ID;
  const ovPresent =
    !!catalogEntry(catalog, ov) || !!localEntryOf(local, ov) || (isObject(downloads) && isRunning(downloads[ov]));
  if (!q && ovPresent) groups.push({ title: 'Обзорная карта страны', ids: [ov] });
  const shown = regular.filter(matches);
  const mine = shown.filter(here).sort(byName);
  const rest = shown.filter((id) => !here(id)).sort(byName);
  if (mine.length) groups.push({ title: 'На этом компьютере', ids: mine });
  if (rest.length) groups.push({ title: 'Можно скачать', ids: rest });
  return groups;
}

// Local valid maps, not downloading, with a newer version on the server.
export function mapsWithUpdates({ catalog, local, downloads }) {
  if (!catalog) return [];
  return (Array.isArray(local) ? local : [])
    .filter(
      (m) =>
        isObject(m) &&
        !m.error &&
        !(isObject(downloads) && isRunning(downloads[m.id])) &&
        updateState(m, catalogEntry(catalog, m.id)) === 'update'
    )
    .map((m) => m.id);
}

// The duplicate-click rule of the layers window's buttons: a pointer up
// runs an action; the click that follows it within the window is dropped;
// a keyboard click (detail 0) always runs.
export function clickRuns({ detail, action, last, now }) {
  if (detail === 0) return true;
  return !(last && last.action === action && now - last.at < DUPLICATE_CLICK_MS);
}
