// The analysis panel's edits of a stretch of a track (points a..b): the
// track trimmed to it, cut at its ends, or the stretch kept as a track of its
// own; each undoable. Each answers what the panel tells the user: { error }
// when nothing was done, else { message } and, after a cut, the part to
// select (`selected`).

import { removeTrackMarkers } from '../objects/track-points.js';
import { trackMetaOf, trimTrackLists } from '../objects/tracks-model.js';
import {
  createTrackFromPoints,
  pushTrackEdit,
  redrawTrackLine,
  releaseTrackLine,
  removeTrackObject,
  touchTrack,
} from '../objects/tracks.js';
import { pushUndo } from '../objects/undo.js';

// Copies of the stretch's positions and data; its first point starts no piece.
function stretch(t, a, b) {
  const points = t.points.slice(a, b + 1).map((p) => ({ lat: p.lat, lng: p.lng }));
  const src = Array.isArray(t.pointsData) && t.pointsData.length ? t.pointsData.slice(a, b + 1) : [];
  const data = src.map((d) => Object.assign({}, d || {}));
  if (data.length) delete data[0].seg;
  return { points, data };
}

export function trimToStretch(t, a, b) {
  if (a === 0 && b === t.points.length - 1) return { error: 'Выделен весь трек — обрезать нечего' };
  const meta = trackMetaOf(t);
  const lists = trimTrackLists(t, a, b);
  touchTrack(t);
  removeTrackMarkers(t);
  redrawTrackLine(t);
  pushTrackEdit(t, { kind: 'trim', lists, meta }, [0, t.points.length - 1]);
  return { message: 'Трек обрезан по участку (Ctrl+Z — вернуть)' };
}

export function cutAtStretch(t, a, b) {
  const last = t.points.length - 1;
  const cuts = [];
  if (a > 0) cuts.push(a);
  if (b < last) cuts.push(b);
  if (!cuts.length) return { error: 'Выделен весь трек — разрезать негде' };
  const bounds = [0, ...cuts, last];
  const name = String(t.name || '');
  const index = removeTrackObject(t);
  releaseTrackLine(t);
  const created = [];
  let selected = null;
  for (let k = 0; k + 1 < bounds.length; k++) {
    const part = stretch(t, bounds[k], bounds[k + 1]);
    const nt = createTrackFromPoints(part.points, name + ' (' + (k + 1) + ')', {
      color: t.color,
      width: t.width,
      pointSize: t.pointSize,
    });
    if (!nt) continue;
    nt.pointsData = part.data;
    touchTrack(nt);
    redrawTrackLine(nt);
    created.push(nt);
    if (bounds[k] === a && bounds[k + 1] === b) selected = nt;
  }
  // The original, out of every list, keeps its own lists for undo.
  pushUndo({ type: 'splitTrack', originalTrack: t, originalIndex: index, createdTracks: created });
  return {
    message: 'Трек разрезан на ' + created.length + ' части (Ctrl+Z — вернуть)',
    selected: selected || created[0] || null,
  };
}

export function saveStretchAsTrack(t, a, b) {
  const part = stretch(t, a, b);
  const name = String(t.name || '') + ' — участок';
  const nt = createTrackFromPoints(part.points, name, { width: t.width, pointSize: t.pointSize });
  nt.pointsData = part.data;
  touchTrack(nt);
  redrawTrackLine(nt);
  pushUndo({ type: 'createTrack', track: nt });
  return { message: 'Участок сохранён отдельным треком «' + nt.name + '» (Ctrl+Z — убрать)' };
}
