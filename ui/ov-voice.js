// Voice search for the search box: `OvPlaces`, the fuzzy search over the
// place names of every downloaded vector map, and the microphone button
// that records a short phrase, has it recognised on the machine, cleans it
// of command words and runs the ordinary search with the best place.
// The native side is reached through the host's invoke directly.

import * as P from './voice/places-model.js';
import { confirm, mapCentre } from './search/page.js';
import { nativeHost } from './shell/bridge.js';
import { feature } from './shell/features.js';
import { escapeHtml, publish } from './shell/services.js';

const RECORD_MS = 4500;
const DEFAULT_MODEL_BYTES = 6e7;

function hostInvoke(cmd, args) {
  const host = nativeHost();
  if (!host || typeof host.invoke !== 'function') {
    return Promise.reject(new Error('нет связи с приложением: команда ' + cmd + ' недоступна вне программы'));
  }
  try {
    return Promise.resolve(host.invoke(cmd, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

function hostListen(name, fn) {
  const host = nativeHost();
  if (!host || !host.event || typeof host.event.listen !== 'function') return Promise.resolve(() => {});
  return Promise.resolve(host.event.listen(name, fn)).catch(() => () => {});
}

const errText = (e) => (e && e.message ? e.message : String(e));

// --- the place store --------------------------------------------------------

// Ids of the downloaded maps: the vector client's local list when it has
// one, and the native map list (the client may not exist yet or may not
// have read the folder yet). The native list is read again after the
// client refreshed its own, and at most every half minute otherwise, so
// that a keystroke does not list the folder.
const NATIVE_LIST_MS = 30000;
const nativeList = { ids: null, at: 0 };
document.addEventListener('ovmaps:local', () => (nativeList.ids = null));

async function nativeMapIds() {
  if (nativeList.ids && Date.now() - nativeList.at < NATIVE_LIST_MS) return nativeList.ids;
  const r = await hostInvoke('ovmaps_local');
  nativeList.ids = (r && Array.isArray(r.maps) ? r.maps : [])
    .filter((m) => m && m.id && !m.error)
    .map((m) => String(m.id));
  nativeList.at = Date.now();
  return nativeList.ids;
}

async function downloadedMapIds() {
  const ids = new Set();
  const vm = feature('vectorMaps');
  const st = vm ? vm._state : null;
  for (const m of st && Array.isArray(st.local) ? st.local : []) if (m && m.id && !m.error) ids.add(String(m.id));
  try {
    for (const id of await nativeMapIds()) ids.add(id);
    // eslint-disable-next-line page/no-silent-catch -- outside the program, or no maps folder: the client's list alone
  } catch (e) {}
  return [...ids];
}

const places = P.createPlaceStore(
  (id) => hostInvoke('ovmaps_places', { id }),
  (id, e) => console.warn('ovmaps_places ' + id + ':', errText(e))
);

async function loadPlaces() {
  if (places.loading) return places.loading;
  const ids = await downloadedMapIds();
  return places.load(ids);
}

async function searchLocal(query, opts = {}) {
  await loadPlaces();
  const centre = opts.center || mapCentre();
  return P.searchPlaces(places.byId.values(), query, { limit: opts.limit, min: opts.min, center: centre });
}

async function nearbyNames(n = 60) {
  await loadPlaces();
  return P.nearbyPlaceNames(places.byId.values(), mapCentre(), n);
}

// --- the voice button -------------------------------------------------------

const v = {
  state: 'idle',
  timer: null,
  btn: null,
  bar: null,
  ticker: null,
  until: 0,
  hideTimer: null,
  mic: '',
  // Raised by every cancel: a model download or a recognition that was
  // cancelled must not go on into a recording or a search.
  gen: 0,
};

const CANCEL_BTN =
  '<button type="button" class="ovv-cancel" data-ovv-cancel title="Отменить (Esc)" aria-label="Отменить">✕</button>';

function showBar(html, kind = 'info', ms = 0) {
  if (!v.bar) return;
  clearTimeout(v.hideTimer);
  v.hideTimer = null;
  v.bar.className = 'ovv-bar ovv-' + kind;
  v.bar.innerHTML = html;
  v.bar.hidden = false;
  pin();
  if (ms) {
    v.hideTimer = setTimeout(() => {
      if (v.bar) v.bar.hidden = true;
    }, ms);
  }
}

function recBar() {
  const left = Math.max(0, Math.ceil((v.until - Date.now()) / 1000));
  showBar(
    '<span class="ovv-dot"></span><b>Слушаю…</b> скажите название · ещё ' +
      left +
      ' с · 🎤 или Enter — готово' +
      CANCEL_BTN,
    'rec'
  );
}

function setState(state, title) {
  clearInterval(v.ticker);
  v.ticker = null;
  v.state = state;
  if (state === 'rec') {
    recBar();
    v.ticker = setInterval(recBar, 250);
  } else if (state === 'busy') {
    showBar('<span class="ovv-spin"></span><b>Распознаю…</b> Esc — отменить' + CANCEL_BTN, 'busy');
  } else if (state === 'download') {
    showBar(
      '<span class="ovv-spin"></span>' + escapeHtml(title || 'Скачиваю модель распознавания…') + CANCEL_BTN,
      'busy'
    );
  }
  const b = v.btn;
  if (!b) return;
  b.classList.toggle('ovv-rec', state === 'rec');
  b.classList.toggle('ovv-busy', state === 'busy' || state === 'download');
  b.setAttribute('aria-pressed', state === 'rec' ? 'true' : 'false');
  b.title =
    title ||
    (state === 'rec'
      ? 'Слушаю… нажмите, чтобы закончить'
      : state === 'busy'
        ? 'Распознаю…'
        : 'Голосовой поиск: скажите название');
}

async function ensureModel(gen) {
  const st = await hostInvoke('voice_status');
  if (st && st.model) return true;
  const mb = Math.round((Number(st && st.size) || DEFAULT_MODEL_BYTES) / 1048576);
  const yes = await confirm(
    'Для голосового поиска нужна модель распознавания речи (' +
      mb +
      ' МБ). Скачать один раз? Дальше голос работает без интернета.',
    'Голосовой поиск',
    'Скачать'
  );
  if (!yes || gen !== v.gen) return false;
  setState('download', 'Скачиваю модель распознавания…');
  const stop = await hostListen('voice-model-progress', (e) => {
    const p = e && e.payload;
    if (v.state === 'download' && gen === v.gen && p && p.total) {
      setState('download', 'Скачиваю модель распознавания: ' + Math.round((p.done / p.total) * 100) + '%');
    }
  });
  try {
    await hostInvoke('voice_download_model');
    if (gen !== v.gen) return false;
    showBar('✓ Голосовой поиск готов — нажмите 🎤 и скажите название', 'ok', 4000);
    return true;
  } finally {
    try {
      stop();
      // eslint-disable-next-line page/no-silent-catch -- a listener the host dropped already
    } catch (e) {}
    if (gen === v.gen) setState('idle');
  }
}

async function start() {
  if (v.state !== 'idle') return;
  const gen = v.gen;
  try {
    if (!(await ensureModel(gen))) return;
    if (gen !== v.gen || v.state !== 'idle') return;
    await hostInvoke('voice_start');
    if (gen !== v.gen) {
      hostInvoke('voice_cancel').catch(() => {});
      return;
    }
    v.until = Date.now() + RECORD_MS;
    setState('rec');
    clearTimeout(v.timer);
    v.timer = setTimeout(() => stop(), RECORD_MS);
  } catch (e) {
    if (gen !== v.gen) return;
    setState('idle');
    showBar('⚠ ' + escapeHtml(errText(e)), 'err', 6000);
  }
}

async function stop() {
  clearTimeout(v.timer);
  v.timer = null;
  if (v.state !== 'rec') return;
  setState('busy');
  const gen = v.gen;
  try {
    let hint = '';
    try {
      hint = (await nearbyNames(40)).join(', ');
    } catch (e) {
      hint = '';
    }
    if (v.state !== 'busy' || gen !== v.gen) return;
    const r = await hostInvoke('voice_stop', { prompt: hint });
    if (v.state !== 'busy' || gen !== v.gen) return;
    const said = String((r && r.text) || '').trim();
    v.mic =
      'микрофон ' +
      Math.round((Number(r && r.rate) || 0) / 1000) +
      ' кГц, громкость ' +
      Math.round((Number(r && r.peak) || 0) * 100) +
      '%';
    setState('idle');
    if (!said) {
      showBar(
        'Не расслышал — нажмите 🎤 и скажите название ещё раз, чуть громче <small class="ovv-mic">' +
          escapeHtml(v.mic) +
          '</small>',
        'err',
        6000
      );
    } else {
      await applyPhrase(said);
    }
  } catch (e) {
    if (v.state === 'busy' && gen === v.gen && !/отменено/.test(errText(e))) {
      showBar('⚠ ' + escapeHtml(errText(e)), 'err', 6000);
    }
  } finally {
    if (v.state === 'busy' && gen === v.gen) setState('idle');
  }
}

function cancel() {
  clearTimeout(v.timer);
  v.timer = null;
  if (v.state === 'idle') return;
  v.gen += 1;
  setState('idle');
  showBar('Отменено', 'info', 1500);
  hostInvoke('voice_cancel').catch(() => {});
}

const titleCase = (s) => s.replace(/(^|\s)(\S)/g, (m, a, b) => a + b.toUpperCase());

async function applyPhrase(said) {
  const q = P.cleanPhrase(said) || said;
  let best = null;
  try {
    best = (await searchLocal(said, { limit: 1, min: 0.8 }))[0] || null;
  } catch (e) {
    best = null;
  }
  const query = best ? best.name : titleCase(q);
  const input = document.getElementById('search-input');
  if (input) input.value = query;
  const clear = document.getElementById('search-clear');
  if (clear) clear.hidden = false;
  const heard = said.replace(/[.!?]+$/, '');
  // The search box, a feature beside the voice button, does the search.
  const box = feature('search');
  if (!box || typeof box.nominatimSearch !== 'function') {
    if (input) input.dispatchEvent(new Event('input', { bubbles: true }));
    return;
  }
  await box.nominatimSearch(query);
  const row = document.querySelector('#search-results .search-result-item');
  const mic = ' <small class="ovv-mic">' + escapeHtml(v.mic) + '</small>';
  if (row) {
    const [lat, lon, name] = box.searchResultArgs(row);
    box.goToSearchResult(lat, lon, name, 15);
    showBar('🎤 «' + escapeHtml(heard) + '» → <b>' + escapeHtml(name) + '</b>' + mic, 'ok', 5000);
  } else {
    showBar('🎤 «' + escapeHtml(heard) + '» — ничего не нашлось. Скажите иначе или впишите вручную' + mic, 'err', 7000);
  }
}

// The toolbar clips what overflows it: the list and the bar are pinned
// under the box with fixed positions.
function pin() {
  const box = document.querySelector('.toolbar-search-box');
  if (!box || typeof box.getBoundingClientRect !== 'function') return;
  const r = box.getBoundingClientRect();
  const ww = window.innerWidth || 1024;
  const list = document.getElementById('search-results');
  if (list) {
    const w = Math.max(r.width, Math.min(380, ww - 16));
    const right = Math.max(8, ww - r.right);
    Object.assign(list.style, {
      position: 'fixed',
      width: w + 'px',
      right: right + 'px',
      left: 'auto',
      top: r.bottom + 2 + 'px',
      zIndex: '4060',
    });
  }
  if (v.bar) {
    const w = Math.max(r.width, 300);
    const left = Math.max(8, Math.min(r.left, ww - w - 8));
    Object.assign(v.bar.style, {
      position: 'fixed',
      width: w + 'px',
      left: left + 'px',
      top: r.bottom + 4 + 'px',
      zIndex: '4050',
    });
  }
}

const STYLE = `
#search-voice{width:28px;height:28px;flex:0 0 auto;display:inline-flex;align-items:center;justify-content:center;border:0;border-radius:var(--radius-xs);background:transparent;color:var(--text-muted);cursor:pointer}
#search-voice:hover{background:var(--bg-hover);color:var(--text-primary)}
#search-voice.ovv-rec{color:#fff;background:var(--danger,#df4a4a)}
#search-voice.ovv-busy{color:var(--primary)}
.ovv-bar{padding:8px 10px;border-radius:var(--radius-s);background:var(--modal-bg);color:var(--text-primary);border:1px solid var(--card-stroke);box-shadow:var(--panel-shadow);font-size:var(--fs-s);display:flex;align-items:center;gap:6px;flex-wrap:wrap}
.ovv-bar[hidden]{display:none}
.ovv-bar.ovv-err{border-color:var(--danger,#df4a4a)}
.ovv-bar.ovv-ok{border-color:var(--success,#4adf7a)}
.ovv-dot{width:10px;height:10px;border-radius:50%;background:#df4a4a;animation:ovv-blink 1s infinite}
.ovv-spin{width:12px;height:12px;border-radius:50%;border:2px solid var(--text-muted);border-top-color:transparent;animation:ovv-turn .8s linear infinite}
.ovv-cancel{margin-left:auto;border:0;background:transparent;color:var(--text-muted);cursor:pointer}
.ovv-mic{color:var(--text-hint)}
@keyframes ovv-blink{50%{opacity:.3}}
@keyframes ovv-turn{to{transform:rotate(360deg)}}
`;

const MIC_ICON =
  '<svg class="ov-ico ov-ico-s" viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path d="M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3zM5 11a7 7 0 0 0 14 0M12 18v3" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>';

function onKey(e) {
  if (v.state === 'idle') return;
  if (e.key === 'Escape') cancel();
  else if (e.key === 'Enter' && v.state === 'rec') stop();
  else return;
  e.preventDefault();
  e.stopPropagation();
  if (typeof e.stopImmediatePropagation === 'function') e.stopImmediatePropagation();
}

function mount() {
  const box = document.querySelector('.toolbar-search-box');
  const input = document.getElementById('search-input');
  if (!box || !input || document.getElementById('search-voice')) return false;
  const style = document.createElement('style');
  style.textContent = STYLE;
  document.head.appendChild(style);
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.id = 'search-voice';
  btn.setAttribute('aria-label', 'Голосовой поиск');
  btn.innerHTML = MIC_ICON;
  btn.addEventListener('click', () => {
    if (v.state === 'rec') stop();
    else if (v.state === 'idle') start();
    else cancel();
  });
  box.appendChild(btn);
  v.btn = btn;
  const bar = document.createElement('div');
  bar.id = 'ovv-bar';
  bar.className = 'ovv-bar';
  bar.hidden = true;
  bar.setAttribute('role', 'status');
  bar.setAttribute('aria-live', 'polite');
  bar.addEventListener('click', (e) => {
    if (e.target.closest && e.target.closest('[data-ovv-cancel]')) cancel();
  });
  box.insertAdjacentElement('afterend', bar);
  v.bar = bar;
  setState('idle');
  document.addEventListener('keydown', onKey, true);
  window.addEventListener('resize', pin);
  if (typeof ResizeObserver === 'function') new ResizeObserver(pin).observe(box);
  box.addEventListener('focusin', () => setTimeout(pin, 200));
  const toolbar = document.getElementById('toolbar');
  if (toolbar) toolbar.addEventListener('scroll', pin, { passive: true });
  const list = document.getElementById('search-results');
  if (list && typeof MutationObserver === 'function') {
    new MutationObserver(pin).observe(list, { attributes: true, attributeFilter: ['class'] });
  }
  pin();
  setTimeout(() => loadPlaces().catch(() => {}), 4000);
  return true;
}

export const OvPlaces = Object.freeze({
  searchLocal,
  loadPlaces,
  nearbyNames,
  cleanPhrase: P.cleanPhrase,
  caseVariants: P.caseVariants,
  soundKey: P.soundKey,
  similarity: P.similarity,
  places,
  applyPhrase,
  voice: v,
  cancel,
  stop,
  start,
  mount,
});

// The end-to-end search tests drive the voice search by this name.
publish({ OvPlaces });
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', mount, { once: true });
else mount();
