'use strict';
// MBTiles files made with the sqlite3 command line: one holding a single
// tile (z 3, x 4, y 2: a PNG signature and one byte); one whose tiles are a
// view that never ends (every query on it runs until stopped); and one that
// is described at once from its metadata and first row, while counting its
// tiles (its outline) never ends.
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const ONE_TILE = '137,80,78,71,13,10,26,10,7';

function oneTileMap(dir) {
  const file = path.join(dir, 'good.mbtiles');
  execFileSync('sqlite3', [
    file,
    `CREATE TABLE metadata (name TEXT, value); INSERT INTO metadata VALUES ('scheme', 'xyz');
    CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);
    INSERT INTO tiles VALUES (3, 4, 2, x'89504E470D0A1A0A07');`,
  ]);
  return file;
}

function endlessMap(dir) {
  const file = path.join(dir, 'endless.mbtiles');
  execFileSync('sqlite3', [
    file,
    `CREATE TABLE metadata (name TEXT, value);
    CREATE VIEW tiles AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)
    SELECT 1 AS zoom_level, 0 AS tile_column, 0 AS tile_row, x'89504E47' AS tile_data FROM r WHERE n < 0;`,
  ]);
  return file;
}

function slowOutlineMap(dir) {
  const file = path.join(dir, 'slow-outline.mbtiles');
  execFileSync('sqlite3', [
    file,
    `CREATE TABLE metadata (name TEXT, value);
    INSERT INTO metadata VALUES ('scheme', 'xyz'), ('format', 'png'), ('minzoom', '3'), ('maxzoom', '3'), ('bounds', '-180,-85,180,85');
    CREATE VIEW tiles AS SELECT 3 AS zoom_level, 4 AS tile_column, 2 AS tile_row, x'89504E470D0A1A0A07' AS tile_data
      UNION ALL SELECT * FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)
        SELECT 3, 0, 0, x'89504E47' FROM r WHERE n < 0);`,
  ]);
  return file;
}

module.exports = { oneTileMap, endlessMap, slowOutlineMap, ONE_TILE };
