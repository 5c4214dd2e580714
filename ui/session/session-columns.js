/* A list of records written as columns, the form the session's files keep
   waypoints and track points in: a record list of a long track repeats its
   member names for every point, and most members of imported waypoints
   hold one value for all of them.

   {"rows": n, "keys": [names in first-seen order],
    "same": {a member every record has, with one value for all},
    "cols": {member: [the values of the records that have it, in order]},
    "gaps": {member: [the indexes of the records that lack it]},
    "derived": {member: [[from, to], ...]: records whose value is worked out
               again on reading (a course from the previous point)},
    "none": [the indexes of entries that are no record]}

   A column of times in one ISO form is {"times": "ms" | "s", "steps":
   [start, step, count, step, count, ...]}: the first time in milliseconds, then
   runs of equal steps between neighbours (a device's one-second fixes make
   one run). Reading gives records equal, member by member, to those
   written (as JSON keeps them: a member whose value is undefined is none).

   Pure functions over plain data. */

const STEP_ITEMS = 1024;

function isoForm(v) {
  if (typeof v !== 'string' || v.length < 20 || v.length > 24) return null;
  const t = Date.parse(v);
  if (!Number.isFinite(t)) return null;
  const iso = new Date(t).toISOString();
  if (iso === v) return { form: 'ms', t };
  if (t % 1000 === 0 && iso.slice(0, 19) + 'Z' === v) return { form: 's', t };
  return null;
}

function timeText(form, t) {
  const iso = new Date(t).toISOString();
  return form === 'ms' ? iso : iso.slice(0, 19) + 'Z';
}

const jsonOf = (v) => {
  const s = JSON.stringify(v);
  return s === undefined ? 'null' : s;
};

// What the rows hold, member by member: `present` (how many rows have it),
// whether every row has one value (`same`), and whether all its values are
// times of one form (`form`).
// The records of `source`, an array or {count, rows()}: rows() gives a
// reader of the records in order ({next()}), a new one at each call.
const countOf = (source) => (Array.isArray(source) ? source.length : source.count);
function readerOf(source) {
  if (!Array.isArray(source)) return source.rows();
  let i = 0;
  return { next: () => source[i++] };
}

function* surveySteps(source, derive) {
  const keys = [];
  const info = new Map();
  const none = [];
  const n = countOf(source);
  const rows = readerOf(source);
  for (let i = 0; i < n; i++) {
    const r = rows.next();
    if (!r || typeof r !== 'object' || Array.isArray(r)) {
      none.push(i);
      continue;
    }
    for (const k of Object.keys(r)) {
      const v = r[k];
      if (v === undefined) continue;
      let m = info.get(k);
      if (!m) {
        keys.push(k);
        const f = isoForm(v);
        // A value that is an object is written for each record: one read
        // back for all would be one object shared by all of them.
        m = { present: 0, first: v, same: v === null || typeof v !== 'object', form: f ? f.form : null, derived: 0 };
        info.set(k, m);
      }
      m.present++;
      if (m.same && v !== m.first) m.same = false;
      if (m.form) {
        const f = isoForm(v);
        if (!f || f.form !== m.form) m.form = null;
      }
      if (derive && derive[k] && derive[k](i) === v) m.derived++;
    }
    if (i % STEP_ITEMS === STEP_ITEMS - 1) yield;
  }
  return { keys, info, none };
}

// The text of the records of `source` (an array, or {count, rows()}) as
// columns, in pieces. `derive` ({member: (index) => value}): members whose
// value, where it equals what the function gives, is left to be worked out
// again on reading.
export function* columnPieces(source, derive) {
  const n = countOf(source);
  // Every piece is text (an empty one where a step ends), as the writer
  // takes them.
  const survey = surveySteps(source, derive);
  let step;
  while (!(step = survey.next()).done) yield '';
  const { keys, info, none } = step.value;
  const rowCount = n - none.length;
  const same = {};
  const colKeys = [];
  for (const k of keys) {
    const m = info.get(k);
    if (m.same && m.present === rowCount && !m.derived) same[k] = m.first;
    else colKeys.push(k);
  }
  yield (
    '{"rows":' +
    n +
    ',"keys":' +
    JSON.stringify(keys) +
    ',"same":' +
    JSON.stringify(same) +
    ',"none":' +
    JSON.stringify(none)
  );
  const gaps = {};
  const derived = {};
  yield ',"cols":{';
  let firstCol = true;
  for (const k of colKeys) {
    const m = info.get(k);
    const fn = derive && derive[k];
    const gapList = [];
    const ranges = [];
    let buf = (firstCol ? '' : ',') + JSON.stringify(k) + ':';
    firstCol = false;
    if (m.form && !m.derived) {
      // Times: the start, then runs of equal steps.
      const steps = [];
      let last = null;
      let step = null;
      let count = 0;
      const rows = readerOf(source);
      for (let i = 0; i < n; i++) {
        const r = rows.next();
        if (!r || typeof r !== 'object' || Array.isArray(r)) continue;
        const v = r[k];
        if (v === undefined) {
          gapList.push(i);
          continue;
        }
        const t = Date.parse(v);
        if (last === null) {
          steps.push(t);
        } else if (t - last === step) {
          count++;
        } else {
          if (step !== null) steps.push(step, count);
          step = t - last;
          count = 1;
        }
        last = t;
        if (i % STEP_ITEMS === STEP_ITEMS - 1) yield '';
      }
      if (step !== null) steps.push(step, count);
      buf += '{"times":"' + m.form + '","steps":[' + steps.join(',') + ']}';
      yield buf;
    } else {
      buf += '[';
      let any = false;
      let from = -1;
      let to = -1;
      const close = () => {
        if (from >= 0) ranges.push([from, to]);
        from = -1;
      };
      const rows = readerOf(source);
      for (let i = 0; i < n; i++) {
        const r = rows.next();
        if (!r || typeof r !== 'object' || Array.isArray(r)) continue;
        const v = r[k];
        if (v === undefined) {
          gapList.push(i);
          close();
        } else if (fn && fn(i) === v) {
          if (from < 0) from = i;
          to = i;
        } else {
          close();
          buf += (any ? ',' : '') + jsonOf(v);
          any = true;
        }
        if (i % STEP_ITEMS === STEP_ITEMS - 1) {
          yield buf;
          buf = '';
        }
      }
      close();
      yield buf + ']';
    }
    if (gapList.length) gaps[k] = gapList;
    if (ranges.length) derived[k] = ranges;
  }
  yield '},"gaps":' + JSON.stringify(gaps) + ',"derived":' + JSON.stringify(derived) + '}';
}

export function columnText(source, derive) {
  let text = '';
  for (const piece of columnPieces(source, derive)) text += piece;
  return text;
}

function expandTimes(col) {
  const s = Array.isArray(col.steps) ? col.steps : [];
  const out = [];
  if (!s.length) return out;
  let t = Number(s[0]);
  out.push(timeText(col.times, t));
  for (let j = 1; j + 1 < s.length; j += 2) {
    const step = Number(s[j]);
    for (let c = 0; c < s[j + 1]; c++) {
      t += step;
      out.push(timeText(col.times, t));
    }
  }
  return out;
}

// The rows of a columns text already parsed; `derive` as for the writing,
// called with the rows read so far (a course needs the point before).
// Throws on a text that is no columns record.
export function readColumns(c, derive) {
  if (!c || typeof c !== 'object' || !Number.isInteger(c.rows) || c.rows < 0 || !Array.isArray(c.keys)) {
    throw new Error('не таблица столбцов');
  }
  const n = c.rows;
  const rows = new Array(n);
  const none = new Set(Array.isArray(c.none) ? c.none : []);
  for (let i = 0; i < n; i++) rows[i] = none.has(i) ? null : {};
  const same = c.same && typeof c.same === 'object' ? c.same : {};
  const cols = c.cols && typeof c.cols === 'object' ? c.cols : {};
  const gaps = c.gaps && typeof c.gaps === 'object' ? c.gaps : {};
  const derived = c.derived && typeof c.derived === 'object' ? c.derived : {};
  for (const k of c.keys) {
    if (Object.prototype.hasOwnProperty.call(same, k)) {
      for (let i = 0; i < n; i++) if (rows[i]) rows[i][k] = same[k];
      continue;
    }
    const col = cols[k];
    const values = Array.isArray(col) ? col : col && typeof col === 'object' && col.times ? expandTimes(col) : [];
    const gap = new Set(Array.isArray(gaps[k]) ? gaps[k] : []);
    const worked = new Uint8Array(n);
    for (const r of Array.isArray(derived[k]) ? derived[k] : []) {
      for (let i = Math.max(0, r[0]); i <= Math.min(n - 1, r[1]); i++) worked[i] = 1;
    }
    const fn = derive && derive[k];
    let at = 0;
    for (let i = 0; i < n; i++) {
      if (!rows[i] || gap.has(i)) continue;
      if (worked[i] && fn) rows[i][k] = fn(i, rows);
      else if (at < values.length) rows[i][k] = values[at++];
    }
  }
  return rows;
}
