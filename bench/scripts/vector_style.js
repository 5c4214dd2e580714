'use strict';
// buildStyle for each theme (with relief, a POI selection and the overview
// under the region) against a plain JSON parse of the same template, the
// floor of any style build; and the size of the built style against the
// template's.
const fs = require('node:fs');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { verdict } = require('../../bench/lib/verdict');

const ROOT = path.join(__dirname, '..', '..');
const read = (f) => fs.readFileSync(path.join(ROOT, 'ui/vector', f), 'utf8');

function timePer(fn, minMs = 400) {
  for (let i = 0; i < 20; i++) fn();
  let n = 0;
  const t0 = performance.now();
  let t = t0;
  while (t - t0 < minMs) {
    for (let i = 0; i < 10; i++) fn();
    n += 10;
    t = performance.now();
  }
  return (t - t0) / n;
}

(async () => {
  const core = (await import(path.join(ROOT, 'ui/orvanta-maps-core.js'))).default;
  const template = read('style-liberty.json');
  const map = {
    id: 'moscow',
    modified: 1700000000,
    minZoom: 6,
    dem: { minZoom: 8, maxZoom: 12, modified: 1 },
    slope: { minZoom: 10, maxZoom: 13, modified: 1 },
  };
  const overview = { id: 'russia-overview', modified: 1, minZoom: 0, maxZoom: 8 };
  const parse = timePer(() => JSON.parse(template));
  console.log(`plain JSON.parse of the template: ${(parse * 1000).toFixed(0)} µs, ${template.length} bytes`);
  for (const id of ['normal', 'contrast', 'topo', 'offroad']) {
    const theme = id === 'normal' ? null : JSON.parse(read(`theme-${id}.json`));
    const args = {
      template,
      map,
      base: 'ovmap://localhost',
      theme,
      relief: { strength: 12 },
      poi: 'food,transit,other',
      overview,
    };
    const ms = timePer(() => core.buildStyle(args));
    const size = JSON.stringify(core.buildStyle(args)).length;
    console.log(
      `buildStyle ${id.padEnd(8)} ${(ms * 1000).toFixed(0).padStart(6)} µs  ratio to parse ${(ms / parse).toFixed(1)}x  style ${size} bytes (${(size / template.length).toFixed(2)}x the template)`
    );
    verdict(`buildStyle ${id} against JSON.parse of the template`, ms / parse, null);
  }
})();
