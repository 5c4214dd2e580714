'use strict';
// Russian counts and file sizes as the lists and toasts show them.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const load = () => import(pathToFileURL(path.join(__dirname, '..', '..', 'ui/shell/ru-format.js')).href);

test('counts take the form their number asks for', async () => {
  const { countOf, POINTS, TRACKS, ROUTES } = await load();
  const cases = [
    [0, POINTS, '0 точек'],
    [1, POINTS, '1 точка'],
    [4, POINTS, '4 точки'],
    [5, POINTS, '5 точек'],
    [11, TRACKS, '11 треков'],
    [12, TRACKS, '12 треков'],
    [21, TRACKS, '21 трек'],
    [22, ROUTES, '22 маршрута'],
    [111, ROUTES, '111 маршрутов'],
    [101, ROUTES, '101 маршрут'],
    [1004, POINTS, '1004 точки'],
  ];
  for (const [n, forms, want] of cases) assert.equal(countOf(n, forms), want, String(n));
});

test('file sizes: kibibytes below a mebibyte, never "0.0 МБ" for a file with bytes', async () => {
  const { fileSizeText } = await load();
  const cases = [
    [0, '0 КБ'],
    [100, '1 КБ'],
    [45 * 1024, '45 КБ'],
    [1048575, '1024 КБ'],
    [1048576, '1.0 МБ'],
    [5.25 * 1048576, '5.3 МБ'],
    [NaN, '?'],
    [-1, '?'],
  ];
  for (const [bytes, want] of cases) assert.equal(fileSizeText(bytes), want, String(bytes));
});
