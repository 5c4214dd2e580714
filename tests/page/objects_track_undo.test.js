'use strict';
// Undo of track shape edits in the whole page: every edit, alone or in a row
// with other tracks' and waypoints' edits, is taken back to exactly the
// state before (points, point data, pieces, style, metadata, the line, the
// tracks window's length), and its entry keeps what the edit changed, not a
// copy of the track.
const test = require('node:test');
const assert = require('node:assert/strict');
const { objectsPage, plain } = require('./objects_page');

// A track of `n` points: twelve in view with times, heights and four
// pieces (breaks before points 1, 4 and 8: the first piece is one point),
// then the rest further east.
const PAGE_HELPERS = `
  window.__makeTrack = function (name, n, lat0, opts) {
    const pts = Array.from({ length: n }, (_, i) => [lat0 + (i % 2) * 0.001, 37.60 + i * 0.002]);
    const data = pts.map((_, i) => Object.assign({ ele: 100 + i, time: new Date(Date.UTC(2024, 0, 1, 10, 0, i * 30)).toISOString() }, i === 1 || i === 4 || i === 8 ? { seg: 1 } : {}));
    const t = createTrackFromPoints(pts, name, Object.assign({ color: '#123456', width: 5, pointSize: 2, source: 'gpx',
      syncedAt: '2024-02-01T00:00:00Z', updatedAt: '2024-01-01T00:00:00Z', createdAt: '2023-12-01T00:00:00Z', pointsData: data }, opts || {}));
    return t;
  };
  window.__state = function () {
    updateTrackList();
    return {
      tracks: tracks.map((t) => ({
        id: t.id, name: t.name, color: t.color, width: t.width, pointSize: t.pointSize, visible: t.visible,
        createdAt: t.createdAt, updatedAt: t.updatedAt, source: t.source, syncedAt: t.syncedAt,
        points: t.points.map((p) => [p.lat, p.lng]),
        pointsData: JSON.parse(JSON.stringify(t.pointsData)),
        line: t.line && map.hasLayer(t.line) ? JSON.parse(JSON.stringify(t.line.getLatLngs())) : null,
        km: trackLen(t),
        row: document.querySelector('.trk-row[data-id="' + t.id + '"] .trk-info').textContent,
      })),
      waypoints: waypoints.map((m) => [m.wpData.name, m.getLatLng().lat, m.getLatLng().lng]),
    };
  };
  // Values and keys an undo entry holds, the track records it names left out.
  window.__entrySize = function (e) {
    const skip = new Set(tracks.concat([e.track, e.joined, e.originalTrack], e.createdTracks || []));
    const seen = new Set();
    let n = 0;
    (function walk(v) {
      if (!v || typeof v !== 'object' || seen.has(v) || skip.has(v)) return;
      seen.add(v);
      const keys = Object.keys(v);
      n += keys.length;
      for (const k of keys) walk(v[k]);
    })(e);
    return n;
  };
`;

async function page() {
  const w = await objectsPage();
  w.$eval(PAGE_HELPERS);
  w.$eval('toggleLock(); map.setView([55.7505, 37.611], 15, { animate: false })');
  await w.import('ui/analysis/track-analysis.js');
  return w;
}

// Moves a point with the mouse (the lock open, the track selected).
function drag(w, track, idx, dy) {
  w.$eval(`selectTrackById(${track}.id)`);
  w.timers.flushFrames();
  const at = plain(w.$eval(`map.latLngToContainerPoint(${track}.points[${idx}])`));
  w.$eval(`(function () {
    map.getContainer().dispatchEvent(new MouseEvent('mousedown', { clientX: ${at.x}, clientY: ${at.y}, button: 0, bubbles: true, cancelable: true }));
    document.dispatchEvent(new MouseEvent('mousemove', { clientX: ${at.x + 7}, clientY: ${at.y + dy}, bubbles: true }));
    document.dispatchEvent(new MouseEvent('mouseup', { clientX: ${at.x + 7}, clientY: ${at.y + dy}, bubbles: true }));
  })()`);
  w.timers.flushFrames();
}

const onPoint = (track, idx, action) =>
  `showTrackPointCtxMenu(new MouseEvent('contextmenu'), ${track}, ${idx}); ctxTrackAction('${action}');`;
// On the line halfway between points i and i + 1, away from both markers.
const onLine = (track, i, action) => `(function () {
  const a = ${track}.points[${i}], b = ${track}.points[${i + 1}];
  showTrackCtxMenuAt(new MouseEvent('contextmenu', { clientX: 100, clientY: 100 }), ${track}, L.latLng((a.lat + b.lat) / 2, (a.lng + b.lng) / 2));
  ctxTrackAction('${action}');
})()`;

// Each edit is a function of the page and the track's name, after its
// `setup` (made before the state is taken); `grows` marks an entry that keeps lists
// whose size follows the track's (the join keeps the first track's former
// lists, no copy but not small either).
const EDITS = {
  reverse: { run: (w, t) => w.$eval(`selectTrackById(${t}.id); reverseSelectedTrack()`) },
  'point moved': { run: (w, t) => drag(w, t, 5, 40) },
  'piece start moved': { run: (w, t) => drag(w, t, 8, -30) },
  'point inserted on the line': { run: (w, t) => w.$eval(onLine(t, 2, 'insert')) },
  'piece start deleted': { run: (w, t) => w.$eval(onPoint(t, 4, 'delete-point')) },
  'first point deleted': { run: (w, t) => w.$eval(onPoint(t, 0, 'delete-point')) },
  'last point deleted': { run: (w, t) => w.$eval(onPoint(t, `${t}.points.length - 1`, 'delete-point')) },
  'split at a point': { run: (w, t) => w.$eval(onPoint(t, 6, 'split')) },
  'split on the line': { run: (w, t) => w.$eval(onLine(t, 9, 'split')) },
  'trimmed in the analysis': {
    run: (w, t) => {
      w.$eval(`OvTrackAnalysis.open(${t}); OvTrackAnalysis.select(1, ${t}.points.length - 2)`);
      w.document.querySelector('[data-action="trim"]').click();
    },
  },
  'cut in the analysis': {
    run: (w, t) => {
      w.$eval(`OvTrackAnalysis.open(${t}); OvTrackAnalysis.select(3, 7)`);
      w.document.querySelector('[data-action="cut"]').click();
    },
  },
  'joined, the other track after its end': {
    grows: true,
    setup: (w, t) =>
      w.$eval(
        `var joined = createTrackFromPoints([[55.76, ${t}.points[${t}.points.length - 1].lng + 0.001], [55.761, 37.9]], 'Б', { pointsData: [{ ele: 5 }, { seg: 1, ele: 6 }] })`
      ),
    run: (w, t) => w.$eval(`joinTracks(${t}, joined)`),
  },
  'joined, the other track reversed before its start': {
    grows: true,
    setup: (w) => w.$eval(`var joined = createTrackFromPoints([[55.7500001, 37.60], [55.70, 37.58]], 'В')`),
    run: (w, t) => w.$eval(`joinTracks(${t}, joined)`),
  },
};

test('each shape edit is undone to exactly the state before, by an entry that does not grow with the track', async () => {
  const w = await page();
  for (const [what, edit] of Object.entries(EDITS)) {
    const sizes = [];
    for (const n of [12, 60]) {
      w.$eval(`while (tracks.length) deleteTrackObject(tracks[0], true); while (waypoints.length) deleteWaypoint(waypoints[0]); clearUndoStack();
        var t = __makeTrack('А', ${n}, 55.75); var other = __makeTrack('О', 6, 55.70);`);
      if (edit.setup) edit.setup(w, 't');
      w.timers.flushFrames();
      const before = w.$eval('__state()');
      const depth = w.$eval('undoStack.length');
      edit.run(w, 't');
      w.timers.flushFrames();
      assert.equal(w.$eval('undoStack.length'), depth + 1, `${what} (${n} points): one entry`);
      assert.notDeepEqual(
        plain(w.$eval('__state()')),
        plain(before),
        `${what} (${n} points): the edit changes the state`
      );
      sizes.push(w.$eval('__entrySize(undoStack[undoStack.length - 1])'));
      assert.equal(
        w.$eval(
          '(function (e) { const out = e.joined || e.originalTrack; return !!(out && out.line); })(undoStack[undoStack.length - 1])'
        ),
        false,
        `${what} (${n} points): a track taken out of the list keeps no line`
      );
      assert.equal(w.$eval('undoLastAction()'), true, `${what} (${n} points): undone`);
      w.timers.flushFrames();
      assert.deepEqual(plain(w.$eval('__state()')), plain(before), `${what} (${n} points): the state before`);
    }
    if (!edit.grows)
      assert.equal(sizes[1], sizes[0], `${what}: the entry holds ${sizes[0]} values at 12 points, ${sizes[1]} at 60`);
  }
});

// Several edits in a row, on one track, on another and on waypoints, then
// as many undos, newest first: after each undo the state is the one before
// that edit.
const SEQUENCES = [
  ['reverse', 'piece start deleted', 'point inserted on the line', 'point moved', 'split at a point'],
  ['piece start deleted', 'piece start deleted', 'reverse', 'split on the line', 'trimmed in the analysis'],
  [
    'point moved',
    'other: reverse',
    'waypoint added',
    'reverse',
    'other: piece start deleted',
    'first point deleted',
    'reverse',
  ],
  [
    'split at a point',
    'point moved',
    'other: point inserted on the line',
    'joined, the other track after its end',
    'reverse',
    'last point deleted',
  ],
  ['trimmed in the analysis', 'cut in the analysis', 'waypoint added'],
];

// A step of a sequence: the edit and the track it edits.
function sequenceStep(step) {
  if (step === 'waypoint added')
    return {
      who: 't',
      edit: {
        run: (w) => w.$eval(`addWaypoint(L.latLng(55.749, 37.605 + waypoints.length * 0.001), 'Т' + waypoints.length)`),
      },
    };
  return step.startsWith('other: ') ? { who: 'other', edit: EDITS[step.slice(7)] } : { who: 't', edit: EDITS[step] };
}

test('several edits of two tracks and waypoints, undone one by one, give back each state in turn', async () => {
  const w = await page();
  for (const steps of SEQUENCES) {
    w.$eval(`while (tracks.length) deleteTrackObject(tracks[0], true); while (waypoints.length) deleteWaypoint(waypoints[0]); clearUndoStack();
      var t = __makeTrack('А', 14, 55.75); var other = __makeTrack('О', 8, 55.754, { color: '#654321' });`);
    // What the edits need (the track to join) is there from the start.
    for (const { who, edit } of steps.map(sequenceStep)) if (edit.setup) edit.setup(w, who);
    w.timers.flushFrames();
    const states = [];
    for (const step of steps) {
      const { who, edit } = sequenceStep(step);
      // After a cut the track is its first part.
      if (who === 't' && w.$eval('!trackIsListed(t)')) w.$eval('t = tracks[0]');
      states.push(plain(w.$eval('__state()')));
      edit.run(w, who);
      w.timers.flushFrames();
    }
    for (let k = steps.length - 1; k >= 0; k--) {
      assert.equal(w.$eval('undoLastAction()'), true, `${steps.join(' → ')}: undo of ${steps[k]}`);
      w.timers.flushFrames();
      assert.deepEqual(
        plain(w.$eval('__state()')),
        states[k],
        `${steps.join(' → ')}: the state before ${steps[k]} (step ${k + 1})`
      );
    }
  }
});

test('an edit whose track changed since without an entry is not applied: the user is told, the track stays as it is', async () => {
  const w = await page();
  const changes = [
    [
      'a point added without an entry',
      't.points.push(L.latLng(55.74, 37.7)); t.pointsData.push({}); redrawTrackLine(t)',
    ],
    [
      'a point moved without an entry',
      'for (const i of [0, 3, 4, 5, t.points.length - 1]) t.points[i] = L.latLng(55.70, 37.5 + i * 0.01); redrawTrackLine(t)',
    ],
  ];
  for (const [what, change] of changes) {
    for (const edit of ['reverse', 'point moved', 'piece start deleted', 'split at a point']) {
      w.$eval(
        `while (tracks.length) deleteTrackObject(tracks[0], true); clearUndoStack(); var t = __makeTrack('А', 12, 55.75);`
      );
      w.timers.flushFrames();
      EDITS[edit].run(w, 't');
      w.timers.flushFrames();
      w.$eval(change);
      const changed = plain(w.$eval('__state()'));
      assert.equal(w.$eval('undoLastAction()'), false, `${edit}, then ${what}`);
      assert.match(w.lastToast(), /^Нельзя отменить: (правка|разбиение) трека — объект с тех пор изменён или удалён$/);
      assert.deepEqual(plain(w.$eval('__state()')), changed, `${edit}, then ${what}: nothing applied`);
    }
  }
});
