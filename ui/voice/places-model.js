// The place names of the downloaded vector maps as a fuzzy, sound-based
// search: recognition errors and Russian case endings still find the
// place. Pure functions over plain data; the store is filled by a loader
// the caller gives (the native place list of each map).

export const CLASS_W = Object.freeze({
  city: 1.0,
  town: 0.97,
  village: 0.95,
  suburb: 0.9,
  hamlet: 0.9,
  isolated_dwelling: 0.8,
  locality: 0.85,
});

export const COMMAND = new Set([
  'поехали',
  'поехать',
  'едем',
  'ехать',
  'поедем',
  'езжай',
  'найди',
  'найти',
  'найдите',
  'покажи',
  'показать',
  'где',
  'проложи',
  'проложить',
  'построй',
  'построить',
  'маршрут',
  'путь',
  'дорога',
  'дорогу',
  'навигация',
  'карта',
  'пожалуйста',
  'хочу',
  'давай',
  'нам',
  'мне',
  'туда',
  'в',
  'во',
  'на',
  'до',
  'к',
  'ко',
  'около',
  'возле',
  'рядом',
]);

export const KIND = new Set([
  'деревня',
  'деревню',
  'деревни',
  'деревне',
  'село',
  'села',
  'селе',
  'селу',
  'поселок',
  'поселка',
  'поселке',
  'город',
  'города',
  'городе',
  'городу',
  'урочище',
  'урочища',
  'хутор',
  'хутора',
  'станция',
  'станцию',
  'станции',
  'пгт',
  'кордон',
  'кордона',
]);

export function classWeight(layer, cls) {
  if (layer !== 'place') return 0.8;
  return Object.prototype.hasOwnProperty.call(CLASS_W, cls) ? CLASS_W[cls] : 0.85;
}

export function cleanPhrase(text) {
  const words = String(text === null || text === undefined ? '' : text)
    .toLowerCase()
    .replace(/ё/g, 'е')
    .replace(/[^a-zа-я0-9\- ]+/g, ' ')
    .split(/\s+/)
    .filter(Boolean);
  let i = 0;
  while (i < words.length - 1 && (COMMAND.has(words[i]) || KIND.has(words[i]))) i += 1;
  const rest = words.slice(i);
  return (rest.length === 1 ? rest : rest.filter((w) => !KIND.has(w))).join(' ');
}

export function caseVariants(q) {
  const query = String(q === null || q === undefined ? '' : q);
  const out = [query];
  const m = /[а-яё]+$/i.exec(query);
  if (!m) return out;
  const w = m[0];
  const head = query.slice(0, query.length - w.length);
  const variants = [];
  const cut = (n) => w.slice(0, w.length - n);
  if (w.endsWith('у')) variants.push(cut(1) + 'а');
  if (w.endsWith('ю')) variants.push(cut(1) + 'я');
  if (/[еиы]$/.test(w)) variants.push(cut(1) + 'а', cut(1), cut(1) + 'о');
  if (/(ом|ой|ем|ей)$/.test(w)) variants.push(cut(2), cut(2) + 'а');
  if (w.endsWith('а')) variants.push(cut(1));
  for (const v of variants) {
    if (v.length < 3) continue;
    const full = head + v;
    if (!out.includes(full)) out.push(full);
  }
  return out;
}

export function soundKey(text) {
  let s = String(text === null || text === undefined ? '' : text)
    .toLowerCase()
    .replace(/ё/g, 'е')
    .replace(/[^a-zа-я0-9]/g, '')
    .replace(/[ъь]/g, '');
  s = s
    .replace(/я$/, 'а')
    .replace(/[тд]ч/g, 'ч')
    .replace(/[сз]ч/g, 'ш')
    .replace(/[тд]с/g, 'ц')
    .replace(/[щж]/g, 'ш')
    .replace(/[оа]/g, 'а')
    .replace(/[еэияы]/g, 'и')
    .replace(/[юу]/g, 'у')
    .replace(/б/g, 'п')
    .replace(/в/g, 'ф')
    .replace(/г/g, 'к')
    .replace(/д/g, 'т')
    .replace(/з/g, 'с');
  return s.replace(/(.)\1+/g, '$1');
}

// One counter table and two rows shared by every comparison: the search
// compares a query with every name of every map on each keystroke.
const counts = new Uint16Array(65536);
let rowA = new Int32Array(64);
let rowB = new Int32Array(64);

function ensureRows(n) {
  if (rowA.length >= n) return;
  let size = rowA.length;
  while (size < n) size *= 2;
  rowA = new Int32Array(size);
  rowB = new Int32Array(size);
}

export function levenshtein(a, b) {
  const la = a.length;
  const lb = b.length;
  if (!la) return lb;
  if (!lb) return la;
  ensureRows(lb + 1);
  let prev = rowA;
  let cur = rowB;
  for (let j = 0; j <= lb; j += 1) prev[j] = j;
  for (let i = 1; i <= la; i += 1) {
    cur[0] = i;
    const ca = a.charCodeAt(i - 1);
    for (let j = 1; j <= lb; j += 1) {
      const sub = prev[j - 1] + (ca === b.charCodeAt(j - 1) ? 0 : 1);
      const del = prev[j] + 1;
      const ins = cur[j - 1] + 1;
      cur[j] = sub < del ? (sub < ins ? sub : ins) : del < ins ? del : ins;
    }
    const t = prev;
    prev = cur;
    cur = t;
  }
  return prev[lb];
}

// The distance when it is at most maxD, else some value above maxD, found
// without the whole table: the letter-bag bound first, then only the band
// |i - j| <= maxD, stopping at the first row that is all above.
export function bandedLevenshtein(a, b, maxD) {
  const la = a.length;
  const lb = b.length;
  const above = maxD + 1;
  if (Math.abs(la - lb) > maxD) return above;
  if (a === b) return 0;
  for (let i = 0; i < la; i += 1) counts[a.charCodeAt(i)] += 1;
  let extra = 0;
  for (let j = 0; j < lb; j += 1) {
    const c = b.charCodeAt(j);
    if (counts[c] > 0) counts[c] -= 1;
    else extra += 1;
  }
  let missing = 0;
  for (let i = 0; i < la; i += 1) {
    const c = a.charCodeAt(i);
    missing += counts[c];
    counts[c] = 0;
  }
  if ((extra > missing ? extra : missing) > maxD) return above;
  ensureRows(lb + 2);
  let prev = rowA;
  let cur = rowB;
  for (let j = 0; j <= lb; j += 1) prev[j] = j <= maxD ? j : above;
  for (let i = 1; i <= la; i += 1) {
    const lo = i - maxD > 1 ? i - maxD : 1;
    const hi = i + maxD < lb ? i + maxD : lb;
    cur[lo - 1] = lo === 1 ? (i <= maxD ? i : above) : above;
    let rowMin = cur[lo - 1];
    const ca = a.charCodeAt(i - 1);
    for (let j = lo; j <= hi; j += 1) {
      let v = prev[j - 1] + (ca === b.charCodeAt(j - 1) ? 0 : 1);
      const del = prev[j] + 1;
      const ins = cur[j - 1] + 1;
      if (del < v) v = del;
      if (ins < v) v = ins;
      if (v > above) v = above;
      cur[j] = v;
      if (v < rowMin) rowMin = v;
    }
    if (hi < lb) cur[hi + 1] = above;
    if (rowMin > maxD) return above;
    const t = prev;
    prev = cur;
    cur = t;
  }
  return prev[lb] > above ? above : prev[lb];
}

export function similarityKeys(a, b, min = 0) {
  if (!a || !b) return 0;
  const pre = a.length >= 4 && b.startsWith(a) ? 0.85 + (0.15 * a.length) / b.length : 0;
  return similarityWith(a, b, min, pre);
}

function similarityWith(a, b, min, pre) {
  const longer = a.length > b.length ? a.length : b.length;
  const need = min > pre ? min : pre;
  if (need === 0) return Math.max(1 - levenshtein(a, b) / longer, pre);
  const maxD = Math.floor((1 - need) * longer + 1e-9);
  const d = bandedLevenshtein(a, b, maxD);
  if (d > maxD) return pre;
  return Math.max(1 - d / longer, pre);
}

export function similarity(query, name) {
  return similarityKeys(soundKey(query), soundKey(name));
}

export function km(lat1, lon1, lat2, lon2) {
  const r = Math.PI / 180;
  const dLat = (lat2 - lat1) * r;
  const dLon = (lon2 - lon1) * r;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(lat1 * r) * Math.cos(lat2 * r) * Math.sin(dLon / 2) ** 2;
  return 12742 * Math.asin(Math.min(1, Math.sqrt(h)));
}

// The letters of a key as 32 bits (a letter's code modulo 32). Letters of
// one key missing from the other, counted by these bits, are a lower bound
// of both the missing and the extra letters, and so of the distance: most
// names of a map are dismissed by it before any letter is compared.
export function letterMask(key) {
  let m = 0;
  for (let i = 0; i < key.length; i += 1) m |= 1 << (key.charCodeAt(i) & 31);
  return m;
}

function bits(x) {
  let v = x - ((x >>> 1) & 0x55555555);
  v = (v & 0x33333333) + ((v >>> 2) & 0x33333333);
  return (((v + (v >>> 4)) & 0x0f0f0f0f) * 0x01010101) >>> 24;
}

// A native place record with its sound key and the key's letter bits; null
// for one without a name or a finite position.
export function keyedPlace(p) {
  if (!p || typeof p.n !== 'string' || !p.n) return null;
  const lat = Number(p.lat);
  const lon = Number(p.lon);
  if (!Number.isFinite(lat) || !Number.isFinite(lon)) return null;
  const k = soundKey(p.n);
  return { n: p.n, l: String(p.l || ''), c: String(p.c || ''), lat, lon, k, m: letterMask(k) };
}

// similarityKeys(key, place key, min) for a min above 0, with the cheap
// bounds first: a result below min is reported as 0, as similarityKeys
// gives it without a prefix bonus.
function keyScore(a, am, b, bm, min) {
  const la = a.length;
  const lb = b.length;
  if (!la || !lb) return 0;
  if (la >= 4 && lb >= la && b.startsWith(a)) return similarityWith(a, b, min, 0.85 + (0.15 * la) / lb);
  const maxD = Math.floor((1 - min) * (la > lb ? la : lb) + 1e-9);
  if ((la > lb ? la - lb : lb - la) > maxD) return 0;
  if (bits(am & ~bm) > maxD || bits(bm & ~am) > maxD) return 0;
  return similarityWith(a, b, min, 0);
}

export function queryKeys(query) {
  const cleaned = cleanPhrase(query);
  const base = cleaned || String(query === null || query === undefined ? '' : query).toLowerCase();
  const keys = [];
  for (const v of caseVariants(base)) {
    const k = soundKey(v);
    if (k && !keys.includes(k)) keys.push(k);
  }
  return keys;
}

// lists: iterable of keyed place lists; centre {lat, lon} or null.
export function searchPlaces(lists, query, opts = {}) {
  const limit = opts.limit === undefined ? 6 : opts.limit;
  const min = opts.min === undefined ? 0.72 : opts.min;
  const centre = opts.center || null;
  const keys = queryKeys(query);
  if (!keys.length) return [];
  const masks = keys.map(letterMask);
  const found = [];
  for (const list of lists) {
    for (const p of list) {
      let s = 0;
      const pm = p.m === undefined ? letterMask(p.k) : p.m;
      for (let i = 0; i < keys.length; i += 1) {
        const v = min > 0 ? keyScore(keys[i], masks[i], p.k, pm, min) : similarityKeys(keys[i], p.k, min);
        if (v > s) s = v;
      }
      if (s < min) continue;
      const d = centre ? km(centre.lat, centre.lon, p.lat, p.lon) : 0;
      const score = s * classWeight(p.l, p.c) - Math.min(d, 500) / 5000;
      found.push({ name: p.n, lat: p.lat, lon: p.lon, cls: p.c, layer: p.l, score, sim: s, km: d });
    }
  }
  found.sort((x, y) => y.score - x.score);
  const seen = new Set();
  const out = [];
  for (const f of found) {
    const key = f.name + Math.round(f.lat * 50) + Math.round(f.lon * 50);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(f);
    if (out.length >= limit) break;
  }
  return out;
}

export function nearbyPlaceNames(lists, centre, n = 60) {
  if (!centre) return [];
  const all = [];
  for (const list of lists) {
    for (const p of list) if (p.l === 'place') all.push({ n: p.n, d: km(centre.lat, centre.lon, p.lat, p.lon) });
  }
  all.sort((a, b) => a.d - b.d);
  const out = [];
  for (const p of all.slice(0, 2 * n)) {
    if (!out.includes(p.n)) out.push(p.n);
    if (out.length >= n) break;
  }
  return out;
}

// The place store: one list per map id, filled one map after another; a
// map whose list fails stays empty until the page reloads.
export function createPlaceStore(fetchPlaces, log = () => {}) {
  const places = { byId: new Map(), loading: null };
  places.load = function load(ids) {
    const todo = (ids || []).filter((id) => id && id !== 'russia-overview' && !places.byId.has(id));
    if (!todo.length) return Promise.resolve();
    if (places.loading) return places.loading;
    places.loading = (async () => {
      try {
        for (const id of todo) {
          if (places.byId.has(id)) continue;
          try {
            const list = await fetchPlaces(id);
            places.byId.set(id, (Array.isArray(list) ? list : []).map(keyedPlace).filter(Boolean));
          } catch (e) {
            log(id, e);
            places.byId.set(id, []);
          }
        }
      } finally {
        places.loading = null;
      }
    })();
    return places.loading;
  };
  return places;
}
