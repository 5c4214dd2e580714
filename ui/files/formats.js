// The exchange formats of the object windows, one row each: the objects a
// file holds, how the open button and a drop read it, and how the window's
// save writes the objects. Every open, drop and save goes through this table.

import { loadGPXFile, loadGPXObjects } from './gpx.js';
import { loadPLT, loadRTE, loadWPT } from './ozi.js';
import { OvGpxFormat } from './gpx-format.js';
import { OvOziFormat } from './ozi-format.js';

const GPX_MIME = 'application/gpx+xml';
const TEXT_MIME = 'text/plain';

export const FORMATS = [
  // A GPX file opened from the waypoints window brings in all it holds.
  {
    extension: 'gpx',
    type: 'waypoints',
    mime: GPX_MIME,
    read: (t, n, m) => loadGPXFile(t, n, m),
    write: (list) => OvGpxFormat.buildWaypointsDocument(list),
  },
  {
    extension: 'wpt',
    type: 'waypoints',
    mime: TEXT_MIME,
    read: (t, n, m) => loadWPT(t, n, m),
    write: (list) => OvOziFormat.buildWpt(list),
  },
  {
    extension: 'gpx',
    type: 'tracks',
    mime: GPX_MIME,
    read: (t, n, m) => loadGPXObjects('tracks', t, n, m),
    write: (list) => OvGpxFormat.buildTracksDocument(list),
  },
  {
    extension: 'plt',
    type: 'tracks',
    mime: TEXT_MIME,
    read: (t, n, m) => loadPLT(t, n, m),
    write: (list) => OvOziFormat.buildPlt(list),
  },
  {
    extension: 'gpx',
    type: 'routes',
    mime: GPX_MIME,
    read: (t, n, m) => loadGPXObjects('routes', t, n, m),
    write: (list) => OvGpxFormat.buildRoutesDocument(list),
  },
  {
    extension: 'rte',
    type: 'routes',
    mime: TEXT_MIME,
    read: (t, n, m) => loadRTE(t, n, m),
    write: (list) => OvOziFormat.buildRte(list),
  },
];

// A file dropped on the map is read by its extension alone: a GPX file
// brings in everything it holds.
const DROP_READERS = {
  gpx: (t, n, m) => loadGPXFile(t, n, m),
  wpt: (t, n, m) => loadWPT(t, n, m),
  plt: (t, n, m) => loadPLT(t, n, m),
  rte: (t, n, m) => loadRTE(t, n, m),
};

export function formatOf(type, extension) {
  const ext = String(extension || '').toLowerCase();
  return FORMATS.find((f) => f.type === type && f.extension === ext) || null;
}

export function dropReader(extension) {
  return DROP_READERS[String(extension || '').toLowerCase()] || null;
}
