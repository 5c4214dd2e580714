// The state of every exchange with the maker's server: the observer that
// times each request the page sends to the server's API, the toolbar dot,
// the server panel ("Связь с сервером"), the remembered push and pull, the
// clearing of the account's data, and the add-only merge of a pull (its rules
// live in online/sync-model.js). Published on window as OVServer.

import { getCurrentAppVersion } from './shell/bridge.js';
import { callFeature, feature } from './shell/features.js';
import { escapeHtml, publish, showToast } from './shell/services.js';
import { LIVE_OFFLINE_TIMEOUT, liveIsOnline } from './online/live-model.js';
import * as M from './online/sync-model.js';
import * as P from './online/page.js';
import { ovdStorageGet, ovdStorageGetJson, ovdStorageSet } from './shell/helpers.js';
import { closeModal, openModal } from './shell/windows.js';
import { TILE_CATALOG } from './raster/map-layers.js';
import { OVD_STORAGE_KEYS } from './shell/storage-keys.js';

const K = {
  email: OVD_STORAGE_KEYS.syncEmail,
  last: OVD_STORAGE_KEYS.syncLast,
  push: OVD_STORAGE_KEYS.syncLastPush,
  pull: OVD_STORAGE_KEYS.syncLastPull,
};

// The panel's own look at the server: the catalogue's kind under the
// panel's deadline, outside the catalogue's lane (it must not end a refresh).
const PANEL_CHECK = { deadlineMs: 8000, lane: null };

let panelBusy = false;
let observerInstalled = false;

export const OVServer = {
  apiBase: P.apiBase(),
  last: null,
  staleMs: M.STALE_MS,

  nameKey: M.nameKey,
  addMissingByName: M.addMissingByName,
  mergeAddOnly: M.mergeAddOnly,
  addedTotal: M.addedTotal,
  formatPullSummary: M.formatPullSummary,
  fmtWhen: (v) => M.fmtWhen(v),
  plural: M.plural,

  dotState(last = OVServer.last, now = Date.now()) {
    return M.dotState(last, now, OVServer.staleMs);
  },

  updateDot() {
    const state = OVServer.dotState();
    const title = M.DOT_TITLES[state];
    const dot = document.getElementById('server-state-dot');
    if (!dot) return state;
    dot.className = state;
    dot.title = title;
    const btn = dot.closest('button');
    if (btn) {
      btn.title = 'Связь с сервером — ' + title.toLowerCase();
      btn.classList.toggle('status-good', state === 'ok');
      btn.classList.toggle('status-bad', state === 'bad');
    }
    return state;
  },

  // One observation of the server: from the fetch observer.
  note(obs) {
    OVServer.last = {
      ok: !!obs.ok,
      ms: Number.isFinite(obs.ms) ? Math.round(obs.ms) : null,
      at: obs.at || new Date().toISOString(),
      status: Number.isInteger(obs.status) ? obs.status : null,
      path: obs.path || null,
    };
    OVServer.updateDot();
    if (P.isOpen('modal-server') && !panelBusy) OVServer.render();
  },

  installFetchObserver(target = globalThis) {
    if (observerInstalled || typeof target.fetch !== 'function') return;
    observerInstalled = true;
    const original = target.fetch;
    const prefix = OVServer.apiBase + '/api/';
    target.fetch = function observedFetch(input, init) {
      const url = typeof input === 'string' ? input : input && input.url ? input.url : String(input);
      if (!url.startsWith(prefix)) return original.call(this, input, init);
      const path = url.slice(OVServer.apiBase.length).split('?')[0].split('#')[0];
      const started = performance.now();
      return original.call(this, input, init).then(
        (res) => {
          OVServer.note({ ok: res.status < 500, ms: performance.now() - started, status: res.status, path });
          return res;
        },
        (err) => {
          OVServer.note({ ok: false, ms: null, status: null, path });
          throw err;
        }
      );
    };
  },

  rememberExchange(kind, text) {
    const rec = { at: new Date().toISOString(), text: String(text || '') };
    ovdStorageSet(kind === 'pull' ? K.pull : K.push, JSON.stringify(rec));
    if (P.isOpen('modal-server') && !panelBusy) OVServer.render();
    return rec;
  },

  // A new file in `dir` named after `base`, never overwriting one.
  async writeNewTextFile(dir, base, text) {
    const h = P.host();
    if (!h || !h.fs || !h.path) throw new Error('Файловая система недоступна');
    return M.writeNewTextFile(
      {
        exists: (p) => h.fs.exists(p),
        writeTextFile: (p, t, o) => h.fs.writeTextFile(p, t, o),
        join: (d, n) => h.path.join(d, n),
      },
      dir,
      base,
      text
    );
  },

  async clearServerData() {
    callFeature('sync', 'saveConfig');
    const cfg = callFeature('sync', 'config') || {};
    if (!cfg.email || !cfg.syncKey) {
      showToast('Привяжите email для синхронизации');
      return false;
    }
    const ok = await P.confirmDanger(
      'Все точки, треки, маршруты и GPX-файлы этого аккаунта будут удалены с сервера. Данные на этом компьютере не изменятся.',
      'Очистить данные на сервере?'
    );
    if (!ok) return false;
    callFeature('sync', 'setStatus', 'Очистка сервера...', false);
    const now = new Date().toISOString();
    const body = M.buildPushRequest(M.buildClearPayload(now), callFeature('sync', 'deviceId') || '', now);
    try {
      const { ok: good, reply } = await P.exchange(
        M.SYNC_KINDS.clear,
        OVServer.apiBase + '/api/sync/push',
        {
          method: 'POST',
          headers: Object.assign({ 'Content-Type': 'application/json' }, callFeature('sync', 'headers') || {}),
          body: JSON.stringify(body),
        },
        'json'
      );
      if (good && reply && reply.ok) {
        callFeature('sync', 'setStatus', 'Подключено', true);
        ovdStorageSet(K.last, now);
        callFeature('sync', 'showLast', now);
        OVServer.rememberExchange('push', 'данные на сервере очищены');
        callFeature('sync', 'forgetServerCounts');
        showToast('Данные на сервере очищены');
        return true;
      }
    } catch (e) {
      console.warn('Server data not cleared:', e);
    }
    callFeature('sync', 'setStatus', 'Ошибка очистки', false);
    showToast('Не удалось очистить данные на сервере');
    return false;
  },

  gatherStatus() {
    const last = OVServer.last;
    const state = OVServer.dotState();
    const remembered = (key) => {
      const r = ovdStorageGetJson(key, null);
      return r && typeof r === 'object' && r.text ? r : null;
    };
    const live = feature('live') ? feature('live').state : null;
    const devices = live && Array.isArray(live.devices) ? live.devices : [];
    const now = Date.now();
    let connection = 'не подключено';
    if (live && live.isOpen && live.isPolling) connection = live.consecutiveErrors >= 3 ? 'нет связи' : 'подключено';
    const updateEl = document.getElementById('update-status');
    return {
      server: { base: OVServer.apiBase, state, ms: last && last.ok ? last.ms : null, at: last ? last.at : null },
      sync: {
        email: ovdStorageGet(K.email) || '',
        last: ovdStorageGet(K.last),
        push: remembered(K.push),
        pull: remembered(K.pull),
      },
      update: {
        version: getCurrentAppVersion() || '',
        status: updateEl ? updateEl.textContent.trim() : '',
        pending: !!callFeature('update', 'pending'),
      },
      live: {
        connection,
        minutes: Math.round(LIVE_OFFLINE_TIMEOUT / 60000),
        online: connection === 'подключено' ? devices.filter((d) => liveIsOnline(d, now)).length : null,
        total: devices.length,
      },
    };
  },

  renderPanelHtml(s = OVServer.gatherStatus()) {
    const e = escapeHtml;
    const row = (k, v) => '<div class="ovo-row"><span>' + e(k) + '</span><span>' + v + '</span></div>';
    const stateText = { unknown: 'Ещё не проверялся', ok: 'Доступен', bad: 'Недоступен' }[s.server.state];
    const when = (r) => (r ? e(r.text) + ' (' + e(M.fmtWhen(r.at)) + ')' : '—');
    const disabled = panelBusy ? ' disabled' : '';
    return (
      '<div class="ovo-section" data-section="server"><div class="ovo-heading">Сервер ' +
      e(M.hostName(s.server.base)) +
      '</div>' +
      row('Состояние', '<span class="ovo-dot ' + s.server.state + '"></span>' + e(stateText)) +
      row('Время ответа', s.server.state === 'ok' && s.server.ms !== null ? e(s.server.ms + ' мс') : '—') +
      row('Проверено', e(M.fmtWhen(s.server.at))) +
      '</div>' +
      '<div class="ovo-section" data-section="sync"><div class="ovo-heading">Синхронизация</div>' +
      row('Email', e(s.sync.email || 'не привязан')) +
      row('Последний обмен', e(M.fmtWhen(s.sync.last))) +
      row('Отправлено', when(s.sync.push)) +
      row('Получено', when(s.sync.pull)) +
      '<div class="btn-row"><button type="button" class="btn-secondary btn-sm" data-panel="push"' +
      disabled +
      '>Отправить на сервер</button>' +
      '<button type="button" class="btn-secondary btn-sm" data-panel="pull"' +
      disabled +
      '>Получить с сервера</button></div></div>' +
      '<div class="ovo-section" data-section="update"><div class="ovo-heading">Обновления приложения</div>' +
      row('Текущая версия', e(s.update.version)) +
      (s.update.status ? '<div class="ovo-note">' + e(s.update.status) + '</div>' : '') +
      '<div class="btn-row"><button type="button" class="btn-secondary btn-sm" data-panel="update"' +
      disabled +
      '>Проверить обновление</button>' +
      (s.update.pending
        ? '<button type="button" class="btn-primary btn-sm" data-panel="install"' +
          disabled +
          '>Установить в «О программе»</button>'
        : '') +
      '</div></div>' +
      '<div class="ovo-section" data-section="live"><div class="ovo-heading">Live</div>' +
      row('Подключение', e(s.live.connection)) +
      row(
        'В сети (точка не старше ' + s.live.minutes + ' мин)',
        s.live.online === null ? '—' : e(s.live.online + ' из ' + s.live.total)
      ) +
      '</div>' +
      '<div class="btn-row ovo-footer"><button type="button" class="btn-secondary" data-panel="refresh"' +
      disabled +
      '>Обновить состояние</button>' +
      '<button type="button" class="btn-secondary" data-panel="close">Закрыть</button></div>'
    );
  },

  render() {
    const body = document.querySelector('#modal-server .modal-body');
    if (body) body.innerHTML = OVServer.renderPanelHtml();
  },

  async refresh() {
    try {
      await P.exchange(
        TILE_CATALOG,
        OVServer.apiBase + '/api/tiles-catalog.json',
        { cache: 'no-store' },
        null,
        PANEL_CHECK
      );
      // eslint-disable-next-line page/no-silent-catch -- the exchange's observer has noted the failure for the panel
    } catch (e) {}
  },

  openServerPanel() {
    const overlay = P.ensureWindow('modal-server', {
      title: 'Связь с сервером',
      iconName: 'server',
      cls: 'ovo-server-win',
    });
    if (!overlay.dataset.bound) {
      overlay.dataset.bound = '1';
      overlay.querySelector('.modal-body').addEventListener('click', (ev) => {
        const b = ev.target.closest('[data-panel]');
        if (!b || b.disabled) return;
        panelAction(b.dataset.panel);
      });
    }
    OVServer.render();
    openModal('modal-server');
  },
};

async function panelAction(what) {
  if (what === 'close') return closeModal('modal-server');
  if (what === 'install') {
    closeModal('modal-server');
    return openModal('modal-about');
  }
  const actions = {
    push: () => callFeature('sync', 'push'),
    pull: () => callFeature('sync', 'pull'),
    update: () => callFeature('update', 'check', false),
    refresh: () => OVServer.refresh(),
  };
  if (!actions[what]) return;
  panelBusy = true;
  OVServer.render();
  try {
    await actions[what]();
  } catch (e) {
    console.warn('server panel:', e);
  } finally {
    panelBusy = false;
    OVServer.render();
  }
}

// The tests and the end-to-end runs read the server's state here.
publish({ OVServer, openServerPanel: () => OVServer.openServerPanel() });
OVServer.installFetchObserver();
OVServer.updateDot();
const dotTimer = setInterval(() => OVServer.updateDot(), 60000);
if (dotTimer && typeof dotTimer.unref === 'function') dotTimer.unref();
