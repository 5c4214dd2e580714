'use strict';
// Every text of the page that prints a count takes the noun's form from the
// one plural helper (ui/shell/ru-format.js): no number is glued to a fixed
// form of "точка", "трек", "маршрут", "тайл", "карта", … anywhere in the
// page's own code; and the texts built from counts read right for 1, 2, 5,
// 11, 21 and 22.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const UI = path.join(__dirname, '..', '..', 'ui');
const NOUNS =
  'точ(?:ка|ку|ки|ек)|трек(?:а|ов)?|маршрут(?:а|ов)?|тайл(?:а|ов)?|карт(?:а|ы)?|оверле(?:й|я|ев)|запис(?:ь|и|ей)|файл(?:а|ов)?|набор(?:а|ов)?|объект(?:а|ов)?';
// `n + ' точек'`, `list.length + ' треков'`, `${n} точек`: a count written
// before a fixed form (a count: a length, a size, a counter, a number).
const COUNT = String.raw`(?:\.length|\.size|[Cc]ount|[Tt]otal|\b[nk]\b|\d|\.(?:waypoints|tracks|routes|points|orphans|registry))`;
const GLUED = new RegExp(String.raw`(?:${COUNT}\s*\+\s*'\s*|\$\{[^}]*\}\s)(?:${NOUNS})(?![а-яё])`, 'gu');

function pageSources(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) {
      if (e.name !== 'lib') pageSources(p, out);
    } else if (/\.(js|mjs)$/.test(e.name)) out.push(p);
  }
  return out;
}

test('no page text glues a count to a fixed form of its noun', () => {
  const found = [];
  for (const file of pageSources(UI)) {
    // Comment lines blanked; the rest read as one text, as a long sum may be
    // wrapped after its `+`.
    const lines = fs
      .readFileSync(file, 'utf8')
      .split('\n')
      .map((line) => (/^\s*(\/\/|\*)/.test(line) ? '' : line));
    const code = lines.join('\n');
    for (const m of code.matchAll(GLUED)) {
      const i = code.slice(0, m.index + m[0].length).split('\n').length;
      found.push(`${path.relative(UI, file)}:${i}: ${lines[i - 1].trim().slice(0, 120)}`);
    }
  }
  assert.deepEqual(found, []);
});

test('texts made of counts take the form each count asks for', async () => {
  const ru = await import(path.join(UI, 'shell/ru-format.js'));
  const ruler = await import(path.join(UI, 'tools/ruler-model.js'));
  const work = await import(path.join(UI, 'tools/work-objects-model.js'));
  const rows = [
    [1, 'точка'],
    [2, 'точки'],
    [5, 'точек'],
    [11, 'точек'],
    [21, 'точка'],
    [22, 'точки'],
  ];
  for (const [n, word] of rows) {
    assert.equal(ruler.formatPointCount(n), `${n} ${word}`);
    const items = work.clearItems({
      sets: [{ id: 's', name: 'А', count: n }],
      tracks: [{ id: 't', name: 'Т', points: n, meters: 2600 }],
    });
    assert.equal(items[0].details, `${n} ${word}`);
    assert.equal(items[1].details, `${n} ${word} · 2.6 км`);
  }
  assert.equal(ru.countOf(1, ru.POINTS_ACC), '1 точку');
  assert.equal(ru.countOf(21, ru.TRACKS_GEN), '21 трека');
  assert.equal(ru.countOf(1234, ru.TILES, '1 234'), '1 234 тайла');
});
