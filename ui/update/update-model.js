// The update screen's rules as plain functions: versions, dates, the texts
// of the status line and of the progress bar, and which button a state
// shows. No DOM, storage or timers here.

export const DOWNLOAD_PAGE_PATH = '/download.html#download';

export const TEXTS = Object.freeze({
  checking: 'Проверяем обновления...',
  checkLabel: 'Проверить обновление',
  manualLabel: 'Скачать обновление вручную',
  busyCheck: 'Проверяем…',
  busyDownload: 'Скачиваем…',
  checkFailed: 'Ошибка проверки обновлений',
  installFailed: 'Не удалось установить обновление',
  downloading: 'Скачиваем обновление...',
  enterPassword: ' После загрузки введите пароль администратора в системном окне.',
  installed: '✓ Обновление установлено. Перезапускаем приложение...',
  relaunchFailed: '✓ Обновление установлено. Закройте приложение и запустите его снова.',
  cancelled: 'Обновление отменено — пакет не установлен. Чтобы повторить, нажмите «Проверить обновление».',
  manualTail: ' Для этой Linux-установки обновление ставится вручную.',
  defaultNotes: 'Улучшения и исправления',
  noAnswer: 'Нет ответа',
});

export function normalizeVersion(value) {
  const text = value === undefined || value === null ? '' : String(value);
  return text.trim().replace(/^[vV]/, '').split(/\s+/)[0] || '';
}

function versionParts(v) {
  const core = normalizeVersion(v).split('-')[0];
  return core.split('.').map((p) => {
    const n = /^\d+$/.test(p) ? parseInt(p, 10) : 0;
    return Number.isFinite(n) ? n : 0;
  });
}

export function compareVersions(a, b) {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] || 0) - (y[i] || 0);
    if (d !== 0) return d > 0 ? 1 : -1;
  }
  return 0;
}

export function formatPublishedDate(value) {
  if (value === undefined || value === null || value === '') return null;
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return null;
  return d.toLocaleDateString('ru-RU');
}

export function getUpdatePasswordHint(kind) {
  return kind === 'deb' ? 'Обновление ставится как системный пакет .deb — будет запрошен пароль администратора.' : '';
}

export function getErrorMessage(error, fallback = 'Ошибка обновления') {
  if (typeof error === 'string' && error.trim()) return error;
  if (error && typeof error.message === 'string' && error.message.trim()) return error.message;
  return fallback;
}

// The manual download address of a reply: only an https address is taken;
// anything else falls back to the maker's download page.
export function manualDownloadUrl(value, apiBase) {
  if (typeof value === 'string') {
    try {
      const u = new URL(value);
      if (u.protocol === 'https:') return value;
      // eslint-disable-next-line page/no-silent-catch -- a text that is no address: the download page below
    } catch (e) {}
  }
  return String(apiBase || '').replace(/\/+$/, '') + DOWNLOAD_PAGE_PATH;
}

const MIB = 1048576;
const mib = (n) => (n / MIB).toFixed(1);

// Bar width in percent and the text beside it, for one "update-progress" payload.
export function progressView(payload) {
  const downloaded = Number(payload && payload.downloaded) || 0;
  const total = payload && payload.total !== null && payload.total !== undefined ? Number(payload.total) : null;
  if (total && total > 0) {
    const percent = Math.min(100, Math.round((downloaded / total) * 100));
    return { width: percent, text: percent + '% (' + mib(downloaded) + ' / ' + mib(total) + ' МБ)' };
  }
  return { width: 50, text: mib(downloaded) + ' МБ' };
}

// What a check_app_update reply means for the screen: the status line,
// the pending state and the button.
export function checkOutcome(info, currentVersion, apiBase) {
  if (!info) {
    return {
      status: { kind: 'ok', text: 'Установлена последняя версия ' + currentVersion },
      pending: { rid: null, version: null, url: null, kind: null },
    };
  }
  const version = normalizeVersion(info.version);
  const kind = info.installKind || null;
  const date = formatPublishedDate(info.date);
  const notes = info.body ? '. ' + info.body : '';
  const head = 'Доступна версия ' + version + (date ? ' от ' + date : '') + notes;
  const hasRid = info.rid !== undefined && info.rid !== null;
  if (info.canAutoInstall === false || !hasRid) {
    return {
      status: { kind: 'new', text: head + TEXTS.manualTail },
      pending: { rid: null, version, url: manualDownloadUrl(info.manualDownloadUrl, apiBase), kind },
    };
  }
  const hint = getUpdatePasswordHint(kind);
  return {
    status: { kind: 'new', text: head + (hint ? ' ' + hint : '') },
    pending: { rid: info.rid, version, url: null, kind },
  };
}

// The browser page's check against the published manifest.
export function fallbackOutcome(manifest, currentVersion) {
  const latest = normalizeVersion(manifest && manifest.version) || '?';
  const date = formatPublishedDate(manifest && manifest.pub_date);
  const dated = date ? ' от ' + date : '';
  const c = compareVersions(latest, currentVersion);
  if (c === 0) return { kind: 'ok', text: 'Установлена последняя версия ' + currentVersion };
  if (c > 0) return { kind: 'new', text: 'Доступна версия ' + latest + dated };
  return {
    kind: 'info',
    text: 'Установлена версия ' + currentVersion + ', она новее опубликованной ' + latest + dated,
  };
}

export function installConfirmText(version, kind) {
  const hint = getUpdatePasswordHint(kind);
  return 'Установить обновление ' + version + '?' + (hint ? '\n\n' + hint : '');
}

export function downloadingText(kind) {
  return TEXTS.downloading + (getUpdatePasswordHint(kind) ? TEXTS.enterPassword : '');
}

// The status after a failed installation.
const BUSY_PREFIX = 'Обновление уже устанавливается';

export function installFailure(error) {
  const text = getErrorMessage(error, TEXTS.installFailed);
  if (text.startsWith('Обновление отменено')) return { kind: 'warning', text: TEXTS.cancelled, keepRid: false };
  // Refused because another installation runs: this update was not touched
  // and can be installed once that one ends.
  if (text.startsWith(BUSY_PREFIX)) return { kind: 'warning', text, keepRid: true };
  return { kind: 'error', text, keepRid: false };
}

// The button for the state after a check or an installation.
export function buttonState(pending) {
  if (pending.rid !== null && pending.rid !== undefined)
    return { state: 'install', version: pending.version || 'обновление' };
  if (pending.url) return { state: 'manual', url: pending.url };
  return { state: 'check' };
}
