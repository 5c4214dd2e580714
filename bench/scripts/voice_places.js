'use strict';
// OvPlaces per keystroke: the sound-key search over 10^5 and 3·10^5 place
// names for each prefix of a typed name and for a misheard one, against a
// plain substring scan of the same names (the floor of any search per
// keystroke) and against the same search with the full Levenshtein table
// (what the letter bag and the band save). Goal: under 16 ms (one frame)
// per keystroke at 10^5 names.
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { verdict } = require('../../bench/lib/verdict');

const ROOT = path.join(__dirname, '..', '..');

function names(n, seed) {
  const syl = [
    'ка',
    'си',
    'мов',
    'ро',
    'ле',
    'но',
    'ва',
    'ски',
    'ре',
    'чи',
    'ба',
    'ту',
    'лы',
    'зе',
    'ми',
    'ха',
    'ржев',
    'ол',
    'ин',
    'ск',
  ];
  const ends = ['', 'о', 'а', 'ка', 'ое', 'ий', 'ино', 'ово', 'ск', 'ки'];
  let s = seed;
  const rnd = () => (s = (s * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
  const out = [];
  for (let i = 0; i < n; i += 1) {
    let w = '';
    const k = 2 + Math.floor(rnd() * 3);
    for (let j = 0; j < k; j += 1) w += syl[Math.floor(rnd() * syl.length)];
    w += ends[Math.floor(rnd() * ends.length)];
    out.push({
      n: w[0].toUpperCase() + w.slice(1),
      l: rnd() < 0.7 ? 'place' : 'water_name',
      c: 'village',
      lat: 50 + rnd() * 10,
      lon: 30 + rnd() * 20,
    });
  }
  out.push({ n: 'Касимов', l: 'place', c: 'town', lat: 54.94, lon: 41.39 });
  return out;
}

function timePer(fn, minMs = 300) {
  fn();
  let n = 0;
  const t0 = performance.now();
  let t = t0;
  while (t - t0 < minMs || n < 3) {
    fn();
    n += 1;
    t = performance.now();
  }
  return (t - t0) / n;
}

(async () => {
  const P = await import(path.join(ROOT, 'ui/voice/places-model.js'));
  console.log(
    `machine: ${require('node:os').cpus().length} processors, load average ${require('node:os').loadavg()[0].toFixed(1)}`
  );
  const typed = ['кас', 'каси', 'касим', 'касимо', 'касимов', 'поехали в касимове', 'касимаф'];
  const centre = { lat: 55.75, lon: 37.6 };
  // The same search with every comparison through the full table.
  const fullSearch = (list, q) => {
    const keys = P.queryKeys(q);
    let hits = 0;
    for (const p of list) {
      let s = 0;
      for (const k of keys) {
        const longer = Math.max(k.length, p.k.length);
        const v = longer ? 1 - P.levenshtein(k, p.k) / longer : 0;
        if (v > s) s = v;
      }
      if (s >= 0.72) hits += 1;
    }
    return hits;
  };
  for (const n of [1e5, 3e5]) {
    const t0 = performance.now();
    const list = names(n, 7).map(P.keyedPlace);
    const keyMs = performance.now() - t0;
    const lower = list.map((p) => p.n.toLowerCase());
    let worst = 0;
    let sum = 0;
    let scanSum = 0;
    let fullSum = 0;
    for (const q of typed) {
      const ms = timePer(() => P.searchPlaces([list], q, { limit: 4, center: centre }));
      const scan = timePer(() => {
        let c = 0;
        for (const s of lower) if (s.includes(q)) c += 1;
        return c;
      });
      sum += ms;
      scanSum += scan;
      worst = Math.max(worst, ms);
      fullSum += timePer(() => fullSearch(list, q), 200);
    }
    const k = typed.length;
    const found = P.searchPlaces([list], 'поехали в касимове', { limit: 1, center: centre })[0];
    console.log(
      `${n.toExponential(0)} names (sound keys once: ${keyMs.toFixed(0)} ms): search per keystroke ${(sum / k).toFixed(2)} ms, worst ${worst.toFixed(2)} ms` +
        ` (goal < 16 ms at 1e+5: ${n === 1e5 ? (worst < 16 ? 'met' : 'NOT met') : 'n/a'}); first for a misheard phrase: ${found && found.name}`
    );
    console.log(
      `  substring scan ${(scanSum / k).toFixed(2)} ms per keystroke, ratio ${(sum / scanSum).toFixed(1)}x;` +
        ` full Levenshtein table ${(fullSum / k).toFixed(1)} ms, banded search is ${(fullSum / sum).toFixed(1)}x faster`
    );
    if (n === 1e5) verdict('place search at 1e+5 names, worst keystroke against a 16 ms frame', worst / 16, '<=', 1);
    else verdict(`place search at ${n.toExponential(0)} names against a substring scan`, sum / scanSum, null);
  }
})();
