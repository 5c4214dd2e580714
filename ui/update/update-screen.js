// The update screen in the About window: the check, the installation with
// its progress bar, the relaunch, and the browser page's own check. The
// rules live in update-model.js; this module owns the state and the DOM.
import { registerFeature } from '../shell/features.js';
import * as model from './update-model.js';

const STATUS_LOOK = {
  ok: { icon: 'check', color: 'var(--success-text)' },
  new: { icon: 'cloud-download', color: 'var(--warning-text)' },
  info: { icon: 'info', color: 'var(--primary-text)' },
  error: { icon: 'close', color: 'var(--error-text)' },
  warning: { icon: '', color: 'var(--warning-text)' },
  success: { icon: '', color: 'var(--success-text)' },
};

const BUTTON_LOOK = {
  check: { icon: 'cloud-sync', label: () => model.TEXTS.checkLabel },
  install: { icon: 'download', label: (b) => 'Установить ' + b.version },
  manual: { icon: 'globe', label: () => model.TEXTS.manualLabel },
};

// env: { document, isApp(), invoke(cmd, args), confirm(msg, title, ok),
//        openUrl(url), currentVersion(), apiBase(), host(), icon(name),
//        fetch, setTimeout, console }
export function createUpdateScreen(env) {
  const state = {
    busy: false,
    rid: null,
    version: null,
    url: null,
    kind: null,
  };
  let buttonAction = 'check';

  const el = (id) => env.document.getElementById(id);

  function setUpdateStatus(kind, text) {
    const status = el('update-status');
    if (!status) return;
    const look = STATUS_LOOK[kind] || { icon: '', color: 'var(--text-muted)' };
    status.textContent = '';
    status.style.color = look.color;
    if (look.icon) status.insertAdjacentHTML('beforeend', env.icon(look.icon));
    status.appendChild(env.document.createTextNode(text || ''));
  }

  function setButton(look, label, disabled) {
    const btn = el('btn-check-update');
    if (!btn) return;
    btn.textContent = '';
    if (look && look.icon) btn.insertAdjacentHTML('beforeend', env.icon(look.icon));
    btn.appendChild(env.document.createTextNode(label));
    btn.disabled = !!disabled;
  }

  function showButton(b) {
    buttonAction = b.state;
    const look = BUTTON_LOOK[b.state];
    setButton(look, look.label(b), false);
  }

  function setBusyButton(label) {
    buttonAction = 'busy';
    setButton(null, label, true);
  }

  function resetUpdateButton() {
    showButton({ state: 'check' });
  }

  function clearPending() {
    state.rid = null;
    state.version = null;
    state.url = null;
    state.kind = null;
  }

  async function fallbackCheckForUpdates(silent) {
    clearPending();
    resetUpdateButton();
    setBusyButton(model.TEXTS.busyCheck);
    setUpdateStatus('muted', silent ? model.TEXTS.checking : '');
    try {
      const res = await env.fetch(env.apiBase() + '/api/updates/latest.json', { cache: 'no-store' });
      if (!res || !res.ok) throw new Error(model.TEXTS.noAnswer);
      const manifest = await res.json();
      const outcome = model.fallbackOutcome(manifest, env.currentVersion());
      setUpdateStatus(outcome.kind, outcome.text);
    } catch (e) {
      setUpdateStatus('error', model.getErrorMessage(e, model.TEXTS.checkFailed));
    } finally {
      resetUpdateButton();
    }
  }

  async function checkForUpdates(silent) {
    if (state.busy) return;
    state.busy = true;
    clearPending();
    setBusyButton(model.TEXTS.busyCheck);
    setUpdateStatus('muted', silent ? model.TEXTS.checking : '');
    try {
      if (!env.isApp()) {
        await fallbackCheckForUpdates(silent);
        return;
      }
      const info = await env.invoke('check_app_update', {});
      const outcome = model.checkOutcome(info, env.currentVersion(), env.apiBase());
      Object.assign(state, outcome.pending);
      setUpdateStatus(outcome.status.kind, outcome.status.text);
    } catch (e) {
      setUpdateStatus('error', model.getErrorMessage(e, model.TEXTS.checkFailed));
    } finally {
      state.busy = false;
      showButton(model.buttonState(state));
    }
  }

  function showProgress(kind) {
    const status = el('update-status');
    if (!status) return;
    status.textContent = '';
    status.style.color = 'var(--text-muted)';
    const line = env.document.createElement('div');
    line.textContent = model.downloadingText(kind);
    const bar = env.document.createElement('div');
    bar.className = 'ov-progress';
    // A line of its own in the status line's wrapping row.
    bar.style.flex = '1 0 100%';
    const fill = env.document.createElement('div');
    fill.className = 'ov-progress-bar';
    fill.id = 'update-progress-bar';
    fill.style.width = '0%';
    bar.appendChild(fill);
    const text = env.document.createElement('div');
    text.id = 'update-progress-text';
    text.style.fontSize = '10px';
    text.style.color = 'var(--text-muted)';
    text.textContent = '0%';
    status.append(line, bar, text);
  }

  function onProgress(payload) {
    const view = model.progressView(payload);
    const fill = el('update-progress-bar');
    const text = el('update-progress-text');
    if (fill) fill.style.width = view.width + '%';
    if (text) text.textContent = view.text;
  }

  async function listenProgress() {
    const host = env.host();
    if (!host || !host.event || typeof host.event.listen !== 'function') return null;
    try {
      return await host.event.listen('update-progress', (e) => onProgress(e && 'payload' in e ? e.payload : e));
    } catch (e) {
      env.console.warn('update-progress:', e);
      return null;
    }
  }

  async function relaunchAppAfterUpdate() {
    const host = env.host();
    const proc = host && host.process;
    if (proc && typeof proc.relaunch === 'function') return await proc.relaunch();
    if (proc && typeof proc.restart === 'function') return await proc.restart();
    return await env.invoke('plugin:process|restart', {});
  }

  async function installPendingUpdate() {
    if (state.busy || state.rid === null || state.rid === undefined) return;
    const version = state.version || 'обновление';
    const yes = await env.confirm(model.installConfirmText(version, state.kind), 'Обновление', 'Установить');
    if (!yes || state.busy) return;
    state.busy = true;
    setBusyButton(model.TEXTS.busyDownload);
    showProgress(state.kind);
    const unlisten = await listenProgress();
    const stop = () => {
      if (typeof unlisten === 'function') {
        try {
          unlisten();
          // eslint-disable-next-line page/no-silent-catch -- a listener the host ended already
        } catch (e) {}
      }
    };
    try {
      await env.invoke('install_app_update', { rid: state.rid });
      stop();
      setUpdateStatus('success', model.TEXTS.installed);
      state.rid = null;
      state.version = null;
      env.setTimeout(() => {
        relaunchAppAfterUpdate().catch((e) => {
          env.console.warn('Relaunch failed:', e);
          setUpdateStatus('success', model.TEXTS.relaunchFailed);
        });
      }, 700);
    } catch (e) {
      stop();
      const failure = model.installFailure(e);
      setUpdateStatus(failure.kind, failure.text);
      if (!failure.keepRid) state.rid = null;
    } finally {
      state.busy = false;
      showButton(
        state.rid !== null ? { state: 'install', version: state.version || 'обновление' } : { state: 'check' }
      );
    }
  }

  function onButtonClick() {
    if (buttonAction === 'check') return checkForUpdates(false);
    if (buttonAction === 'install') return installPendingUpdate();
    if (buttonAction === 'manual' && state.url) return env.openUrl(state.url);
    return undefined;
  }

  function bind() {
    const btn = el('btn-check-update');
    if (btn)
      btn.addEventListener('click', () => {
        const p = onButtonClick();
        if (p && typeof p.catch === 'function') p.catch((e) => env.console.warn('update:', e));
      });
  }

  return {
    state,
    bind,
    checkForUpdates,
    installPendingUpdate,
    fallbackCheckForUpdates,
    relaunchAppAfterUpdate,
    setUpdateStatus,
    resetUpdateButton,
  };
}

// The page objects of the classic scripts this screen uses, in one place.
function pageEnv() {
  const g = globalThis;
  return {
    document: g.document,
    isApp: () => typeof g.isAppRuntime === 'function' && g.isAppRuntime(),
    invoke: (cmd, args) => g.appInvoke(cmd, args),
    confirm: (msg, title, ok) => g.ovdConfirm(msg, title, ok),
    openUrl: (url) => g.openExternalUrl(url),
    currentVersion: () => (typeof g.getCurrentAppVersion === 'function' ? g.getCurrentAppVersion() : ''),
    // eslint-disable-next-line no-undef
    apiBase: () => (typeof API_BASE === 'string' ? API_BASE : 'https://maps.orvanta.app'),
    host: () => g.ovdHost,
    icon: (name) => (typeof g.ovIcon === 'function' ? g.ovIcon(name, 'ov-ico-t') : ''),
    fetch: (...a) => g.fetch(...a),
    setTimeout: (fn, ms) => g.setTimeout(fn, ms),
    console: g.console,
  };
}

// Publishes the screen under the names the rest of the page calls
// (checkForUpdates from the About window, installPendingUpdate and the
// pending state from the start-up offer and the server panel).
export function installUpdateScreen(target = globalThis, env = pageEnv()) {
  const screen = createUpdateScreen(env);
  screen.bind();
  for (const name of ['checkForUpdates', 'installPendingUpdate', 'fallbackCheckForUpdates', 'relaunchAppAfterUpdate']) {
    target[name] = screen[name];
  }
  const fields = {
    updateCheckBusy: 'busy',
    pendingUpdateRid: 'rid',
    pendingUpdateVersion: 'version',
    pendingManualUpdateUrl: 'url',
    pendingUpdateKind: 'kind',
  };
  for (const [name, key] of Object.entries(fields)) {
    Object.defineProperty(target, name, {
      configurable: true,
      get: () => screen.state[key],
      set: (v) => {
        screen.state[key] = v === undefined ? null : v;
      },
    });
  }
  registerFeature('update', {
    check: screen.checkForUpdates,
    // The start-up's own offer, once accepted, is installed as if found here.
    installPending: (offer) => {
      if (offer) Object.assign(screen.state, { rid: offer.rid, version: offer.version, kind: offer.kind || null });
      return screen.installPendingUpdate();
    },
    pending: () => !!screen.state.rid || !!screen.state.version,
  });
  return screen;
}
