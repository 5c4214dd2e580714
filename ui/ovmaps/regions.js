// The region catalogue window, map downloads with their status-bar notes,
// the quiet overview download at first start and the style-pack check (at
// start, every 30 minutes and when the network comes back). Works on the
// vector map client's state record, handed in by orvanta-maps.js with the
// page's windows, dialogs and base-layer switch.
import core from '../orvanta-maps-core.js';
import * as M from './model.js';
import { errorText } from '../shell/services.js';
import { countOf } from '../shell/ru-format.js';
import { onEventsLost } from '../shell/bridge.js';

const { esc } = M;
export const STYLEPACK_PERIOD_MS = 30 * 60 * 1000;
export const STYLEPACK_DONE_MS = 6000;
const WIN = 'modal-ovmaps';

// The icons are a classic script of the head.
const icon = (name) => ovIcon(name);

export function createRegions(ctx) {
  const { state, ipc, hasIpc, toast, regionName, localEntry, refreshLocal, activeId } = ctx;
  const collator = new Intl.Collator('ru');
  const running = new Map(); // id → promise of a download this page started
  let stylepackBusy = false;
  let stylepackVersion = 0;
  let stylepackTimer = 0;
  let packInfo = Promise.resolve();

  // ---- Catalogue

  async function loadCatalog() {
    try {
      const r = await ipc('ovmaps_catalog');
      state.catalog = r && r.catalog && typeof r.catalog === 'object' ? r.catalog : null;
      state.catalogFromCache = !!(r && r.fromCache);
      state.catalogSavedAt = Number(r && r.savedAt) || 0;
      state.catalogError = '';
      return true;
    } catch (e) {
      state.catalogError = errorText(e);
      return false;
    }
  }

  const catalogEntry = (id) => M.catalogEntry(state.catalog, id);
  const isOverviewId = (id) => M.isOverview(localEntry(id) || catalogEntry(id) || { id }, state.catalog);

  // ---- The window

  function ensureWindow() {
    let overlay = document.getElementById(WIN);
    if (overlay) return overlay;
    overlay = document.createElement('div');
    overlay.className = 'modal-overlay';
    overlay.id = WIN;
    overlay.innerHTML =
      '<div class="modal ovm-win" id="modal-ovmaps-win">' +
      '<div class="modal-header" data-ovw="drag"><span class="modal-title">' +
      icon('map') +
      'Orvanta Maps по областям</span>' +
      '<span class="modal-header-tools"><button type="button" class="modal-tool" data-ovw="reload" title="Обновить список с сервера" aria-label="Обновить список с сервера">' +
      icon('refresh') +
      '</button></span>' +
      '<button type="button" class="modal-close" data-ovw="close" aria-label="Закрыть">' +
      icon('close') +
      '</button></div>' +
      '<div class="modal-body ovm-body"><div class="ovm-status" id="ovmaps-status">Загрузка списка…</div>' +
      '<input type="search" class="ovm-filter" id="ovmaps-filter" placeholder="Поиск области" aria-label="Поиск области">' +
      '<div class="ovm-list" id="ovmaps-list"></div>' +
      '<div class="ovm-foot"><span id="ovmaps-folder"></span> <a href="#" data-ovw="folder">Открыть папку</a></div></div></div>';
    document.body.appendChild(overlay);
    const win = overlay.firstChild;
    win.style.width = '500px';
    win.style.top = '70px';
    win.querySelector('[data-ovw="drag"]').addEventListener('mousedown', (e) => {
      ctx.startDrag(e, 'modal-ovmaps-win');
    });
    overlay.addEventListener('click', (e) => {
      const t = e.target.closest('[data-ovw], [data-ovr]');
      if (!t) return;
      e.preventDefault();
      if (t.dataset.ovw === 'close') {
        ctx.closeModal(WIN);
      } else if (t.dataset.ovw === 'reload') {
        state.catalog = null;
        openWindow();
      } else if (t.dataset.ovw === 'folder') openFolder();
      else if (t.dataset.ovr) rowAction(t.dataset.ovr, t.dataset.id);
    });
    overlay.querySelector('#ovmaps-filter').addEventListener('input', (e) => {
      state.filter = e.target.value;
      drawWindow();
    });
    return overlay;
  }

  async function openFolder() {
    const h = ctx.hostObj();
    const opener = h && h.opener;
    const open = opener && (typeof opener.openPath === 'function' ? opener.openPath : opener.open);
    try {
      if (!open || !state.dir) throw new Error('no opener');
      await open.call(opener, state.dir);
    } catch (_) {
      toast('Не удалось открыть папку');
    }
  }

  function rowAction(kind, id) {
    if (kind === 'show') {
      ctx.showRegion(id);
    } else if (kind === 'get' || kind === 'update' || kind === 'verify') {
      startDownload(id);
    } else if (kind === 'cancel') {
      ipc('ovmaps_cancel', { id }).catch(() => {});
    } else if (kind === 'delete') {
      deleteRegion(id);
    } else if (kind === 'theme') {
      // data-id holds the theme here
      ctx.setTheme(id);
    }
  }

  async function openWindow() {
    ensureWindow();
    ctx.openModal(WIN);
    drawWindow();
    await Promise.all([refreshLocal().catch(() => {}), state.catalog ? null : loadCatalog()]);
    drawWindow();
    ctx.renderLayerSection();
    drawMarks();
  }

  function statusLine() {
    if (!state.catalog && state.catalogError)
      return { text: 'Список карт недоступен: ' + state.catalogError, warn: true };
    if (!state.catalog) return { text: 'Загрузка списка…', warn: false };
    if (state.catalogFromCache) {
      const when = new Date(state.catalogSavedAt * 1000).toLocaleString('ru-RU');
      return {
        text: 'Нет связи с сервером — список от ' + when + '. Скачанные карты работают без интернета.',
        warn: true,
      };
    }
    const n = (state.catalog.maps || []).filter((m) => m && !M.isOverview(m, state.catalog)).length;
    return {
      text: countOf(n, ['область', 'области', 'областей']) + ' на сервере. Карта области работает без интернета.',
      warn: false,
    };
  }

  const btn = (kind, id, label, title) =>
    '<button type="button" class="ovm-btn" data-ovr="' +
    kind +
    '" data-id="' +
    esc(id) +
    '"' +
    (title ? ' title="' + esc(title) + '"' : '') +
    '>' +
    esc(label) +
    '</button>';

  function progressRow(id, rec) {
    const total = M.catalogTotal(catalogEntry(id));
    const pct = M.progressPct(rec, total);
    return (
      '<div class="ovm-item" data-progress-id="' +
      esc(id) +
      '"><div class="ovm-item-name">' +
      esc(regionName(id)) +
      '</div>' +
      '<div class="ovm-item-info" data-part="text">' +
      esc(M.progressText(rec, total)) +
      '</div>' +
      '<div class="ov-progress"><div class="ov-progress-bar" data-part="bar" style="width:' +
      pct +
      '%"></div></div>' +
      '<div class="ovm-item-btns">' +
      btn('cancel', id, 'Остановить') +
      '</div></div>'
    );
  }

  function localRow(id, l) {
    const c = catalogEntry(id);
    const info = [];
    if (l.error) info.push('<span class="ovm-err">' + esc(l.error) + '</span>');
    else info.push(esc('✓ скачана · ' + M.formatSize(M.localTotal(l))));
    if (M.hasRelief(l)) info.push('рельеф');
    if (c && c.built) info.push(esc('сборка ' + c.built));
    const st = M.updateState(l, c);
    if (st === 'update') info.push('<span class="ovm-upd">есть новая версия</span>');
    else if (st === 'verify') info.push('<span class="ovm-upd">версия не подтверждена</span>');
    let buttons = '';
    if (!l.error) buttons += btn('show', id, 'Показать');
    if (st === 'update') buttons += btn('update', id, 'Обновить', 'Скачать новую версию карты области с сервера');
    if (st === 'verify')
      buttons += btn('verify', id, 'Проверить', 'Сверить файл с сервером; если он другой — скачать заново');
    if (!isOverviewId(id)) buttons += btn('delete', id, 'Удалить', 'Удалить карту области');
    let theme = '';
    if (activeId() === id) {
      const cur = ctx.themeFor(id);
      theme =
        '<div class="ovm-theme-row"><span>Тема</span><div class="ovm-segs" role="group">' +
        core.THEMES.map(
          (t) =>
            '<button type="button" class="ovm-seg' +
            (t.id === cur ? ' on' : '') +
            '" aria-pressed="' +
            (t.id === cur) +
            '" data-ovr="theme" data-id="' +
            esc(t.id) +
            '">' +
            esc(t.title) +
            '</button>'
        ).join('') +
        '</div>' +
        (state.applyingTheme === id ? '<span class="ovm-applying">Применяю тему…</span>' : '') +
        '</div>';
    }
    return (
      '<div class="ovm-item"><div class="ovm-item-name">' +
      esc(regionName(id)) +
      '</div><div class="ovm-item-info">' +
      info.join(' · ') +
      '</div>' +
      theme +
      '<div class="ovm-item-btns">' +
      buttons +
      '</div></div>'
    );
  }

  function remoteRow(id, c, rec) {
    const info = [esc(M.formatSize(M.catalogTotal(c)))];
    if (Array.isArray(c.terrain) && c.terrain.length) info.push('с рельефом');
    if (c.built) info.push(esc('сборка ' + c.built));
    const part = Number(state.partial && state.partial[id]) || 0;
    if (part > 0) info.push(esc('скачано ' + M.partialPercent(part, c.size) + '%'));
    if (rec && rec.phase === 'error') info.push('<span class="ovm-err">' + esc(rec.message || 'ошибка') + '</span>');
    return (
      '<div class="ovm-item"><div class="ovm-item-name">' +
      esc(regionName(id)) +
      '</div><div class="ovm-item-info">' +
      info.join(' · ') +
      '</div>' +
      '<div class="ovm-item-btns">' +
      btn('get', id, part > 0 ? 'Докачать' : 'Скачать') +
      '</div></div>'
    );
  }

  function rowFor(id) {
    const rec = state.downloads[id];
    if (M.isRunning(rec)) return progressRow(id, rec);
    const l = localEntry(id);
    if (l) return localRow(id, l);
    const c = catalogEntry(id);
    return c ? remoteRow(id, c, rec) : '';
  }

  function drawWindow() {
    const overlay = document.getElementById(WIN);
    if (!overlay) return;
    const s = statusLine();
    const status = overlay.querySelector('#ovmaps-status');
    status.textContent = s.text;
    status.classList.toggle('ovm-warn', s.warn);
    const groups = M.windowGroups({
      catalog: state.catalog,
      local: state.local,
      downloads: state.downloads,
      filter: state.filter,
      collate: collator ? collator.compare : undefined,
    });
    const list = overlay.querySelector('#ovmaps-list');
    list.innerHTML = groups.length
      ? groups.map((g) => '<div class="ovm-group">' + esc(g.title) + '</div>' + g.ids.map(rowFor).join('')).join('')
      : '<div class="ovm-note">Ничего не найдено</div>';
    overlay.querySelector('#ovmaps-folder').textContent = 'Папка: ' + (state.dir || '');
  }

  // ---- Downloads

  function startDownload(id) {
    const pending = running.get(id);
    if (pending) return pending;
    const p = runDownload(id).finally(() => running.delete(id));
    running.set(id, p);
    return p;
  }

  async function runDownload(id) {
    state.downloads[id] = { phase: 'start', done: 0, total: 0, message: null };
    delete state.fetched[id];
    drawWindow();
    drawStatus();
    const name = regionName(id);
    try {
      await ipc('ovmaps_download', { id });
      await refreshLocal().catch(() => {});
      toast(
        state.fetched[id] ? '✓ ' + name + ': карта скачана' : '✓ ' + name + ': карта проверена, совпадает с сервером'
      );
      restyleAfter(id);
      return true;
    } catch (e) {
      const text = errorText(e);
      if (!/остановлена/i.test(text)) toast('⚠ ' + name + ': ' + text);
      await refreshLocal().catch(() => {});
      return false;
    } finally {
      const rec = state.downloads[id];
      if (rec && rec.phase !== 'error') delete state.downloads[id];
      drawWindow();
      ctx.renderLayerSection();
      drawStatus();
    }
  }

  function restyleAfter(id) {
    const a = ctx.activeLayer();
    if (!a) return;
    if (a.id === id || isOverviewId(id)) a.reloadStyle();
  }

  async function deleteRegion(id) {
    if (isOverviewId(id)) return false;
    const name = regionName(id);
    const yes = await ctx.confirmDanger(
      'Удалить карту «' + name + '» с этого компьютера? Вместе с ней удалятся файлы рельефа этой области.',
      'Удаление карты'
    );
    if (!yes) return false;
    // No view may read a file that is about to go: the base leaves it first.
    if (activeId() === id) ctx.setLayer(M.FALLBACK_BASE, null, { quiet: true });
    let ok = false;
    try {
      await ipc('ovmaps_delete', { id });
      toast('Карта «' + name + '» удалена');
      ok = true;
    } catch (e) {
      toast('⚠ ' + errorText(e));
    }
    await refreshLocal().catch(() => {});
    drawWindow();
    ctx.renderLayerSection();
    drawStatus();
    return ok;
  }

  function onDownloadEvent(payload) {
    const p = payload && typeof payload === 'object' ? payload : null;
    if (!p || typeof p.id !== 'string') return;
    const id = p.id;
    const prev = state.downloads[id];
    if (p.phase === 'done') {
      delete state.downloads[id];
      drawWindow();
    } else if (p.phase === 'cancelled') {
      delete state.downloads[id];
      toast('Загрузка «' + regionName(id) + '» остановлена — её можно докачать');
      drawWindow();
    } else {
      const rec = {
        phase: String(p.phase),
        done: Number(p.done) || 0,
        total: Number(p.total) || 0,
        message: p.message || null,
      };
      state.downloads[id] = rec;
      if (rec.phase === 'download') state.fetched[id] = true;
      // Patching the row keeps a click on "Остановить" from being swallowed by a rebuild.
      const row = Array.from(document.querySelectorAll('#' + WIN + '.open [data-progress-id]')).find(
        (e) => e.dataset.progressId === id
      );
      if (row && prev && prev.phase === rec.phase && (rec.phase === 'download' || rec.phase === 'verify')) {
        const total = M.catalogTotal(catalogEntry(id));
        row.querySelector('[data-part="text"]').textContent = M.progressText(rec, total);
        row.querySelector('[data-part="bar"]').style.width = M.progressPct(rec, total) + '%';
      } else drawWindow();
    }
    drawStatus();
  }

  // ---- Status bar

  function note(id) {
    let el = document.getElementById(id);
    if (el) return el;
    const bar = document.getElementById('statusbar');
    if (!bar) return null;
    el = document.createElement('span');
    el.id = id;
    el.className = 'sb-item ovm-sb';
    el.hidden = true;
    const before = document.getElementById('app-version-label');
    bar.insertBefore(el, before && before.parentNode === bar ? before : null);
    return el;
  }

  function drawStatus() {
    const el = note('sb-download');
    if (el) {
      const ids = Object.keys(state.downloads).filter((id) => state.downloads[id].phase !== 'error');
      el.hidden = !ids.length;
      el.innerHTML = ids
        .map((id) => {
          const rec = state.downloads[id];
          const total = Number(rec.total) || M.catalogTotal(catalogEntry(id));
          const what =
            rec.phase === 'start'
              ? 'подключение…'
              : rec.phase === 'verify'
                ? 'проверка…'
                : M.progressPct(rec, total) + '% · ' + M.formatSize(rec.done) + ' из ' + M.formatSize(total);
          return (
            '<span class="ovm-sb-item" title="' +
            esc(M.progressText(rec, total)) +
            '">' +
            esc('⬇ ' + regionName(id) + ': ' + what) +
            '<span class="ov-progress ovm-sb-bar"><span class="ov-progress-bar" style="width:' +
            M.progressPct(rec, total) +
            '%"></span></span>' +
            '<button type="button" class="ovm-sb-x" data-sb-cancel="' +
            esc(id) +
            '" title="Остановить (можно докачать)" aria-label="Остановить скачивание">✕</button></span>'
          );
        })
        .join('');
    }
    drawMarks();
  }

  function drawMarks() {
    const upd = note('sb-maps-upd');
    const ids = M.mapsWithUpdates({ catalog: state.catalog, local: state.local, downloads: state.downloads });
    const names = ids.map(regionName);
    const title = ids.length ? 'Новая версия карты: ' + names.join(', ') + ' — открыть «Карты областей»' : '';
    if (upd) {
      upd.hidden = !ids.length;
      let b = upd.querySelector('button');
      if (!b) {
        b = document.createElement('button');
        b.type = 'button';
        b.className = 'ovm-sb-upd';
        b.addEventListener('click', () => openWindow());
        upd.appendChild(b);
      }
      b.textContent = ids.length === 1 ? '⟳ Новая версия карты: ' + names[0] : '⟳ Новые версии карт: ' + ids.length;
      b.title = title;
    }
    for (const elId of ['btn-map-layer', 'ovmaps-open-link']) {
      const el = document.getElementById(elId);
      if (!el) continue;
      let dot = el.querySelector(':scope > .ov-upd-dot');
      if (ids.length && !dot) {
        dot = document.createElement('span');
        dot.className = 'ov-upd-dot';
        dot.setAttribute('aria-hidden', 'true');
        el.appendChild(dot);
      } else if (!ids.length && dot) dot.remove();
      if (dot) dot.title = title;
    }
  }

  // ---- Style pack

  function takePack(info) {
    if (!info || typeof info !== 'object') return;
    stylepackVersion = Number(info.version) || 0;
    if (Array.isArray(info.themes)) core.setThemes(info.themes);
  }

  async function stylepackCheck() {
    if (stylepackBusy || navigator.onLine === false) return;
    stylepackBusy = true;
    try {
      const r = await ipc('ovmaps_stylepack_check');
      if (r && r.activated) {
        takePack(r);
        ctx.clearAssets();
        for (const id of Object.keys(state.theme)) state.theme[id] = core.normalizeTheme(state.theme[id]);
        const a = ctx.activeLayer();
        if (a) a.reloadStyle();
        ctx.renderLayerSection();
        drawWindow();
        console.log('Orvanta Maps: пакет стиля v' + stylepackVersion + ' с сервера');
      }
    } catch (e) {
      console.log('Orvanta Maps: пакет стиля не проверен —', errorText(e));
    } finally {
      stylepackBusy = false;
    }
  }

  async function serverCheck() {
    if (navigator.onLine === false) return;
    stylepackCheck();
    await loadCatalog();
    if (!state.catalogError) drawMarks();
  }

  let packNoteTimer = 0;
  const STYLEPACK_RUNNING = '⬇ Оформление карт: обновление…';
  function onStylepackEvent(p) {
    const el = note('sb-stylepack');
    if (!el || !p) return;
    clearTimeout(packNoteTimer);
    if (p.phase === 'start') {
      el.textContent = STYLEPACK_RUNNING;
      el.hidden = false;
    } else if (p.phase === 'done') {
      el.textContent = '✓ Оформление карт обновлено';
      el.hidden = false;
      packNoteTimer = setTimeout(() => {
        el.hidden = true;
      }, STYLEPACK_DONE_MS);
    } else el.hidden = true;
  }

  async function overviewOnce() {
    const c =
      state.catalog && !state.catalogFromCache
        ? (state.catalog.maps || []).find((m) => m && M.isOverview(m, state.catalog))
        : null;
    if (!c || localEntry(c.id) || M.isRunning(state.downloads[c.id]) || running.has(c.id)) return;
    const id = c.id;
    state.downloads[id] = { phase: 'start', done: 0, total: 0, message: null };
    drawStatus();
    const p = (async () => {
      try {
        await ipc('ovmaps_download', { id });
        await refreshLocal().catch(() => {});
        const a = ctx.activeLayer();
        if (a) a.reloadStyle();
      } catch (e) {
        console.warn('Orvanta Maps: обзорная карта не скачалась', errorText(e));
        await refreshLocal().catch(() => {});
      } finally {
        delete state.downloads[id];
        drawWindow();
        ctx.renderLayerSection();
        drawStatus();
      }
    })();
    running.set(
      id,
      p.then(() => !!localEntry(id))
    );
    p.finally(() => running.delete(id));
    return p;
  }

  function listen(h, name, fn) {
    if (h && h.event && typeof h.event.listen === 'function') {
      Promise.resolve(h.event.listen(name, (e) => fn(e && e.payload !== undefined ? e.payload : e))).catch((e) =>
        console.warn('Orvanta Maps: no ' + name + ' events:', e)
      );
    }
  }

  // Download events the host dropped: the maps on disk are asked again, and
  // a download no call of this page waits for (one begun before a reload)
  // whose map is there now has ended, its last events lost. Those of this
  // page's calls end with the call; their next event corrects the numbers.
  async function downloadEventsLost() {
    await refreshLocal();
    for (const id of Object.keys(state.downloads)) {
      if (!running.has(id) && localEntry(id) && state.downloads[id].phase !== 'error') delete state.downloads[id];
    }
    drawWindow();
    ctx.renderLayerSection();
    drawStatus();
  }

  // A style-pack event lost: the pack is asked again, and the note of an
  // update in progress goes once no check runs.
  async function stylepackEventsLost() {
    await (packInfo = ipc('ovmaps_stylepack_info').then(takePack));
    const el = note('sb-stylepack');
    if (el && !stylepackBusy && !el.hidden && el.textContent === STYLEPACK_RUNNING) el.hidden = true;
  }

  function start() {
    const h = ctx.hostObj();
    listen(h, 'ovmaps-download', onDownloadEvent);
    onEventsLost('ovmaps-download', downloadEventsLost);
    onEventsLost('ovmaps-stylepack', stylepackEventsLost);
    note('sb-download');
    note('sb-maps-upd');
    note('sb-stylepack');
    const bar = document.getElementById('statusbar');
    if (bar) {
      bar.addEventListener('click', (e) => {
        const b = e.target.closest('[data-sb-cancel]');
        if (b) ipc('ovmaps_cancel', { id: b.dataset.sbCancel }).catch(() => {});
      });
    }
    if (!hasIpc()) return;
    packInfo = ipc('ovmaps_stylepack_info').then(takePack, (e) =>
      console.warn('Orvanta Maps: пакет стиля', errorText(e))
    );
    const pack = (async () => {
      await packInfo;
      listen(h, 'ovmaps-stylepack', onStylepackEvent);
      stylepackCheck();
      window.addEventListener('online', serverCheck);
      clearInterval(stylepackTimer);
      stylepackTimer = setInterval(serverCheck, STYLEPACK_PERIOD_MS);
      await refreshLocal().catch(() => {});
      ctx.renderLayerSection();
    })();
    const cat = loadCatalog().then(() => {
      ctx.renderLayerSection();
      ctx.baseStatusChanged();
    });
    Promise.all([pack, cat])
      .then(() => {
        drawMarks();
        return overviewOnce();
      })
      .catch((e) => console.warn('Orvanta Maps:', errorText(e)));
  }

  const STYLE = `
.ovm-win{max-width:calc(100vw - 16px)}.ovm-body{display:flex;flex-direction:column;gap:8px;max-height:calc(100vh - 180px)}
.ovm-status{font-size:var(--fs-s);color:var(--text-secondary)}.ovm-status.ovm-warn{color:var(--text-warning)}
.ovm-filter{padding:4px 8px;background:var(--input-bg);color:var(--text);border:1px solid var(--input-border);border-radius:var(--radius-s)}
.ovm-list{overflow:auto;min-height:80px}.ovm-group{margin:8px 0 4px;font-weight:600;font-size:var(--fs-s);color:var(--text-secondary)}
.ovm-item{padding:6px 8px;border-bottom:1px solid var(--row-border)}.ovm-item-name{font-weight:600}
.ovm-item-info{font-size:var(--fs-xs);color:var(--text-muted);margin:2px 0}.ovm-item-btns{display:flex;gap:6px;flex-wrap:wrap;margin-top:4px}
.ovm-err{color:var(--error-text)}.ovm-upd{color:var(--text-warning)}
.ovm-theme-row{display:flex;align-items:center;gap:8px;margin:4px 0;font-size:var(--fs-s)}
.ovm-foot{font-size:var(--fs-xs);color:var(--text-muted)}.ovm-foot a{color:var(--text-link)}
.ovm-sb{display:inline-flex;gap:8px;align-items:center}#statusbar .ovm-sb[hidden]{display:none!important}.ovm-sb-item{display:inline-flex;gap:4px;align-items:center}
.ovm-sb-bar{display:inline-block;width:90px;height:4px}.ovm-sb-x,.ovm-sb-upd{background:none;border:0;color:inherit;cursor:pointer;padding:0 2px}
.ov-upd-dot{display:inline-block;width:7px;height:7px;margin-left:4px;border-radius:50%;background:var(--warning);vertical-align:top}
`;

  return {
    packReady: () => packInfo,
    loadCatalog,
    openWindow,
    drawWindow,
    drawStatus,
    drawMarks,
    startDownload,
    deleteRegion,
    onDownloadEvent,
    start,
    stylepackCheck,
    STYLE,
  };
}
