// The one place over the map where notices appear: the toast and the lasting
// notices of the page (a base map that does not load, …) stand in one column
// at the top centre, one under another, so none is ever drawn over another.
// A lasting notice is kept by its id (showing it again replaces its text);
// the column holds at most MAX_SHOWN of them, those of the highest priority,
// the newest first among equals; the others wait until a place is free.
// Each lasting notice can be dismissed: it then stays away until the page
// takes it back (its cause went away) and it is shown anew.

export const AREA_ID = 'notice-area';
export const MAX_SHOWN = 2;

// notices: [{ id, priority, seq, dismissed }] → the ids to show, in order.
export function shownNotices(notices, max = MAX_SHOWN) {
  return (notices || [])
    .filter((n) => n && !n.dismissed)
    .slice()
    .sort((a, b) => (b.priority || 0) - (a.priority || 0) || (b.seq || 0) - (a.seq || 0))
    .slice(0, Math.max(0, max))
    .map((n) => n.id);
}

const notices = new Map();
let seq = 0;

// The column, made on first use (the toast is moved into it).
export function noticeArea(doc = document) {
  let area = doc.getElementById(AREA_ID);
  if (area) return area;
  area = doc.createElement('div');
  area.id = AREA_ID;
  const toast = doc.getElementById('toast');
  (doc.body || doc.documentElement).appendChild(area);
  if (toast) area.appendChild(toast);
  return area;
}

function render(doc) {
  const area = noticeArea(doc);
  const show = shownNotices([...notices.values()]);
  for (const n of notices.values()) {
    const i = show.indexOf(n.id);
    n.el.hidden = i < 0;
    // Below the toast (which stays first), in priority order.
    n.el.style.order = String(i < 0 ? 0 : i + 1);
    if (n.el.parentNode !== area) area.appendChild(n.el);
  }
}

// Shows (or updates) the lasting notice `id`. opts: priority (higher stands
// higher), role ('status' by default).
export function showNotice(id, text, opts = {}, doc = document) {
  let n = notices.get(id);
  if (!n) {
    const el = doc.createElement('div');
    el.className = 'ovd-notice';
    el.id = id;
    el.setAttribute('role', opts.role || 'status');
    el.setAttribute('aria-live', 'polite');
    const body = doc.createElement('span');
    body.className = 'ovd-notice-text';
    const close = doc.createElement('button');
    close.type = 'button';
    close.className = 'ovd-notice-close';
    close.title = 'Скрыть';
    close.setAttribute('aria-label', 'Скрыть уведомление');
    close.addEventListener('click', () => dismissNotice(id, doc));
    el.append(body, close);
    n = { id, el, body, priority: 0, seq: 0, dismissed: false, text: '' };
    notices.set(id, n);
  }
  if (n.text !== text) n.seq = ++seq;
  n.text = String(text);
  n.body.textContent = n.text;
  n.priority = Number(opts.priority) || 0;
  render(doc);
  return n.el;
}

// The cause went away: the notice goes, and a later one shows again even
// after a dismissal.
export function hideNotice(id, doc = document) {
  const n = notices.get(id);
  if (!n) return;
  notices.delete(id);
  n.el.remove();
  render(doc);
}

export function dismissNotice(id, doc = document) {
  const n = notices.get(id);
  if (!n) return;
  n.dismissed = true;
  render(doc);
}

export function noticeShown(id) {
  const n = notices.get(id);
  return !!n && !n.el.hidden;
}
