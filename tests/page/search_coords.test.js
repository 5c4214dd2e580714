'use strict';
// The coordinate parser of the search box: every notation it reads, the
// texts it refuses, and the degrees-and-minutes text of a result row.
const test = require('node:test');
const assert = require('node:assert/strict');
const { modulePage } = require('./lib/page-modules');

const load = () => modulePage(['ui/ov-coords.js']);

const near = (a, b) => Math.abs(a - b) < 5e-7;

const PAIRS = [
  ['55.7558, 37.6176', 55.7558, 37.6176],
  ['55,7558 37,6173', 55.7558, 37.6173],
  ["N 55°45.353' E 37°37.039'", 55.755883, 37.617317],
  ['55°45\'20" с.ш. 37°37\'02" в.д.', 55.755556, 37.617222],
  ['E 37.6176 N 55.7558', 55.7558, 37.6176],
  ['37.6176 55.7558', 37.6176, 55.7558],
  ['137.5 55.2', 55.2, 137.5],
  ['55.7558N 37.6176E', 55.7558, 37.6176],
  ['S 33.8688 E 151.2093', -33.8688, 151.2093],
  ['-33.8688; -70.5', -33.8688, -70.5],
  ['55º45′20″ N 37˚37’02” E', 55.755556, 37.617222],
  ['N 55 45.5 E 37 30.25', 55.758333, 37.504167],
  ['55 37 N', 37, 55],
  ['ю.ш. 12.5 з.д. 45.25', -12.5, -45.25],
  ['N 55 45 20 E 37 37 2', 55.755556, 37.617222],
];

const REFUSED = [
  ["55.5°30'", 'fraction before minutes'],
  ["55.5°30' 37°", 'fraction before minutes in a pair'],
  ['N -55.75 E 37', 'letter and minus'],
  ['55 37 12', 'three numbers'],
  ['трасса 55', 'a word'],
  ['M7 55', 'a road number'],
  ['', 'empty'],
  ['N E', 'no digit'],
  ["55°60' 37°", 'sixty minutes'],
  ['55°30\'60" 37°', 'sixty seconds'],
  ['N 55 N 37', 'two latitudes'],
  ['95 190', 'both beyond their range'],
  ['N 10 E 181', 'longitude beyond 180'],
  ['N N 55 37', 'two pending letters'],
  ['- - 55 37', 'two pending minus signs'],
  ['55°30" 37°', 'seconds without minutes'],
  ['55 45.5 N 37 30.25 E', 'bare minutes need a degree sign or a leading letter'],
  ['55 37 -', 'a trailing minus'],
];

test('coordinate notations', async () => {
  const { OvCoords } = await load();
  for (const [input, lat, lon] of PAIRS) {
    const got = OvCoords.parse(input);
    if (lat === null) {
      assert.equal(got, null, input);
      continue;
    }
    assert.ok(got, `${input}: parsed`);
    assert.ok(near(got.lat, lat) && near(got.lon, lon), `${input}: ${JSON.stringify(got)}`);
  }
});

test('texts that are not coordinates', async () => {
  const { OvCoords } = await load();
  for (const [input, why] of REFUSED) assert.equal(OvCoords.parse(input), null, `${input} (${why})`);
});

test('degrees and minutes text carries 60 minutes into the degrees', async () => {
  const { OvCoords } = await load();
  const cases = [
    [[55.999999, 37.5], "N 56°0.000' E 37°30.000'"],
    [[55.755883, 37.617317], "N 55°45.353' E 37°37.039'"],
    [[-33.5, -70.25], "S 33°30.000' W 70°15.000'"],
    [[0, 0], "N 0°0.000' E 0°0.000'"],
  ];
  for (const [[lat, lon], text] of cases) assert.equal(OvCoords.formatDM(lat, lon), text);
});
