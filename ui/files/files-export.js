// The guarded export: one export at a time through the host's save dialog,
// a watchdog for a dialog that never answers, a verified emergency copy in
// the work folder's backup folder, a late answer still honoured, the export
// log, and the remembered dialog folders. Everything the page provides comes
// in through `deps`, so the whole road runs under node with fake timers.

import { OvFilesModel } from './files-model.js';
import { lastDirKey } from '../shell/storage-keys.js';

function create(deps) {
  const M = OvFilesModel;
  const host = () => deps.host() || {};
  const storage = deps.storage;
  let inFlight = false;
  let activeOperation = 0;
  let operationCounter = 0;
  let logQueue = Promise.resolve();
  let logDisabled = false;

  function timeout(ms, message) {
    let id;
    const p = new Promise((resolve, reject) => {
      id = deps.setTimeout(() => reject(new Error(message)), ms);
    });
    return { promise: p, cancel: () => deps.clearTimeout(id) };
  }

  async function race(work, ms, message) {
    const t = timeout(ms, message);
    try {
      return await Promise.race([Promise.resolve().then(work), t.promise]);
    } finally {
      t.cancel();
    }
  }

  // ---- folders ----------------------------------------------------------

  async function existsWithLimit(path) {
    const h = host();
    if (typeof h.exists !== 'function') return true;
    return !!(await race(() => h.exists(path), M.DIR_CHECK_TIMEOUT_MS, 'Проверка папки превысила 2 секунды'));
  }

  async function dirExists(path) {
    if (!path) return false;
    try {
      return await existsWithLimit(path);
      // eslint-disable-next-line page/no-silent-catch -- a folder the host cannot check in time is taken as missing: the dialog opens elsewhere
    } catch (e) {
      return false;
    }
  }

  async function joinPath(base, name, allowPlain) {
    const h = host();
    try {
      if (typeof h.join === 'function') {
        const p = await h.join(base, name);
        if (p) return p;
      }
      // eslint-disable-next-line page/no-silent-catch -- the host's path service refused: the plain join below
    } catch (e) {}
    if (!allowPlain) return name;
    const b = String(base).replace(/[\\/]+$/, '');
    const sep = b.includes('\\') && !b.includes('/') ? '\\' : '/';
    return b + sep + name;
  }

  async function dirnameOf(path) {
    const h = host();
    try {
      if (typeof h.dirname === 'function') {
        const d = await h.dirname(path);
        if (d) return d;
      }
      // eslint-disable-next-line page/no-silent-catch -- the host's path service refused: cut the text below
    } catch (e) {}
    const s = String(path);
    const i = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
    return i > 0 ? s.slice(0, i) : i === 0 ? s.slice(0, 1) : '';
  }

  async function basenameOf(path) {
    const h = host();
    try {
      if (typeof h.basename === 'function') {
        const b = await h.basename(path);
        if (b) return b;
      }
      // eslint-disable-next-line page/no-silent-catch -- the host's path service refused: the name from the text below
    } catch (e) {}
    return M.fileNameOf(path);
  }

  // The remembered folders are a convenience: storage the engine refuses
  // remembers none.
  function getItem(k) {
    try {
      return storage.getItem(k);
      // eslint-disable-next-line page/no-silent-catch -- storage refused: no folder remembered
    } catch (e) {
      return null;
    }
  }
  function setItem(k, v) {
    try {
      storage.setItem(k, v);
      // eslint-disable-next-line page/no-silent-catch -- storage full or refused: the folder is not remembered
    } catch (e) {}
  }
  function removeItem(k) {
    try {
      storage.removeItem(k);
      // eslint-disable-next-line page/no-silent-catch -- storage refused: nothing was remembered
    } catch (e) {}
  }

  async function dialogDir(kind, ext) {
    const remembered = getItem(lastDirKey(kind, ext));
    if (remembered && (await dirExists(remembered))) return remembered;
    const work = deps.getWorkDir();
    if (!work) return null;
    const sub = M.OVD_TYPE_DIR[String(ext || '').toLowerCase()];
    const candidate = sub ? await joinPath(work, sub, true) : work;
    if (await dirExists(candidate)) return candidate;
    return work;
  }

  async function rememberDir(kind, ext, chosenPath) {
    if (!chosenPath) return;
    const dir = await dirnameOf(chosenPath);
    if (!dir) return;
    setItem(lastDirKey(kind), dir);
    if (ext) setItem(lastDirKey(kind, ext), dir);
  }

  async function exportDefaultPath(fileName, ext) {
    const dir = await dialogDir('save', ext);
    if (dir) return joinPath(dir, fileName, false);
    const last = getItem(lastDirKey('save'));
    if (!deps.getWorkDir() && last) {
      try {
        if (await existsWithLimit(last)) return joinPath(last, fileName, false);
        appendExportLog('path_reset', { reason: 'saved_directory_missing' });
      } catch (e) {
        appendExportLog('path_reset', {
          reason: 'saved_directory_check_failed',
          errorName: M.errorNameOf(e),
          errorCode: M.errorCodeOf(e),
        });
      }
      removeItem(lastDirKey('save'));
    }
    return fileName;
  }

  // ---- the export log ---------------------------------------------------

  async function writeLogEntry(entry) {
    const h = host();
    const path = await joinPath(deps.getWorkDir(), 'export.log', true);
    await race(
      async () => {
        let old = '';
        try {
          if (await h.exists(path)) old = String((await h.readTextFile(path)) || '');
        } catch (e) {
          deps.console.warn('export.log read failed:', e);
        }
        await h.writeTextFile(path, M.appendToLog(old, entry));
      },
      M.EXPORT_LOG_TIMEOUT_MS,
      'Таймаут записи export.log'
    );
  }

  function appendExportLog(phase, details) {
    const h = host();
    if (
      !deps.isHost() ||
      !deps.getWorkDir() ||
      logDisabled ||
      typeof h.exists !== 'function' ||
      typeof h.readTextFile !== 'function' ||
      typeof h.writeTextFile !== 'function'
    ) {
      return Promise.resolve();
    }
    const entry = JSON.stringify(Object.assign({ timestamp: deps.nowIso(), phase }, details || {})) + '\n';
    // An entry queued behind the write that switched the log off is dropped
    // with the rest: written now, it would race that write, still under way.
    logQueue = logQueue
      .then(() => (logDisabled ? undefined : writeLogEntry(entry)))
      .catch((e) => {
        // One failure switches the log off: a stuck file system must not
        // slow every later export down by the time-out.
        logDisabled = true;
        deps.console.warn('export.log disabled:', e);
      });
    return logQueue;
  }

  // ---- watchdog ---------------------------------------------------------

  // Resolves with the reason once 30 s passed while the page had the
  // focus, or 90 s in all; `stop` ends it early.
  function watchdog() {
    const start = deps.now();
    let last = start;
    let focused = 0;
    let id = null;
    let stopped = false;
    const promise = new Promise((resolve) => {
      const tick = () => {
        if (stopped) return;
        const t = deps.now();
        if (deps.hasFocus()) focused += t - last;
        last = t;
        if (t - start >= M.EXPORT_DIALOG_HARD_TIMEOUT_MS) {
          resolve('hard_deadline');
          return;
        }
        if (focused >= M.EXPORT_DIALOG_TIMEOUT_MS) {
          resolve('focused_deadline');
          return;
        }
        const left = Math.min(M.EXPORT_DIALOG_TIMEOUT_MS - focused, M.EXPORT_DIALOG_HARD_TIMEOUT_MS - (t - start));
        id = deps.setTimeout(tick, Math.max(1, Math.min(M.EXPORT_DIALOG_WATCHDOG_POLL_MS, left)));
      };
      id = deps.setTimeout(tick, Math.max(1, M.EXPORT_DIALOG_WATCHDOG_POLL_MS));
    });
    return {
      promise,
      stop() {
        stopped = true;
        if (id !== null) deps.clearTimeout(id);
      },
    };
  }

  // ---- emergency copy and late answers ---------------------------------

  async function saveEmergencyExport(text, ext, operation) {
    const h = host();
    if (
      typeof h.writeTextFile !== 'function' ||
      typeof h.readTextFile !== 'function' ||
      typeof h.mkdir !== 'function'
    ) {
      throw new Error('Native API аварийного сохранения недоступен');
    }
    let work = deps.getWorkDir();
    if (!work) {
      try {
        await deps.initWorkDir();
        // eslint-disable-next-line page/no-silent-catch -- the work-folder code reports its own failure; the check below refuses the copy
      } catch (e) {}
      work = deps.getWorkDir();
    }
    if (!work) throw new Error('Папка Documents/Orvanta недоступна');
    const dir = await joinPath(work, 'backup', true);
    if (!(typeof h.exists === 'function' && (await dirExists(dir)))) await h.mkdir(dir, { recursive: true });
    const fileName = M.emergencyFileName(ext, deps.nowIso(), operation);
    const path = await joinPath(dir, fileName, true);
    await h.writeTextFile(path, text);
    const back = String((await h.readTextFile(path)) ?? '');
    if (back !== text) {
      throw new Error(
        'Проверка аварийной копии не пройдена: ожидалось ' + text.length + ' символов, прочитано ' + back.length
      );
    }
    return { path, fileName };
  }

  function handleLateAnswer(dialog, ctx) {
    dialog.then(
      async (answer) => {
        if (operationCounter !== ctx.operation) {
          appendExportLog('dialog_late_result', Object.assign({}, ctx.details, { result: 'ignored_newer_operation' }));
          return;
        }
        const path = typeof answer === 'string' ? answer : answer && answer.path;
        if (!path) {
          appendExportLog('dialog_late_result', Object.assign({}, ctx.details, { result: 'cancel' }));
          return;
        }
        try {
          const h = host();
          await h.writeTextFile(path, ctx.text);
          const back = String((await h.readTextFile(path)) ?? '');
          if (back !== ctx.text) throw new Error('Проверка записанного файла не пройдена');
          await rememberDir('save', ctx.ext, path);
          appendExportLog('dialog_late_success', ctx.details);
          deps.toast('✓ Поздно выбранный файл сохранён и проверен: ' + (await basenameOf(path)), 'success');
        } catch (err) {
          deps.console.warn('Export to a late chosen file failed:', err);
          appendExportLog(
            'error',
            Object.assign({}, ctx.details, {
              step: 'dialog_late_write',
              errorName: M.errorNameOf(err),
              errorCode: M.errorCodeOf(err),
            })
          );
          deps.toast('Ошибка сохранения поздно выбранного файла', 'error');
        }
      },
      () => {
        const result = operationCounter !== ctx.operation ? 'ignored_newer_operation' : 'rejected';
        appendExportLog('dialog_late_result', Object.assign({}, ctx.details, { result }));
      }
    );
  }

  // ---- the export -------------------------------------------------------

  async function downloadText(fileName, mime, textOrBuilder) {
    if (inFlight) {
      deps.toast('⚠ Сохранение уже выполняется', 'warning');
      return false;
    }
    const operation = ++operationCounter;
    inFlight = true;
    activeOperation = operation;
    const ext = M.extensionOf(fileName);
    const details = { exportType: M.exportTypeOf(ext), extension: ext };
    let step = 'validate';
    try {
      appendExportLog('validate', details);
      const text = typeof textOrBuilder === 'function' ? await textOrBuilder() : textOrBuilder;
      if (typeof text !== 'string') throw new Error('Генератор экспорта не вернул текст');
      details.chars = text.length;

      if (!deps.isHost()) {
        deps.browserDownload(fileName, mime, text);
        deps.toast('Скачивание начато: ' + fileName);
        return true;
      }
      const h = host();
      if (
        typeof h.saveDialog !== 'function' ||
        typeof h.writeTextFile !== 'function' ||
        typeof h.readTextFile !== 'function'
      ) {
        throw new Error('Native API сохранения недоступен');
      }

      step = 'dialog_pending';
      const hadSavedDirectory = !!(getItem(lastDirKey('save', ext)) || getItem(lastDirKey('save')));
      const defaultPath = await exportDefaultPath(fileName, ext);
      appendExportLog('dialog_pending', Object.assign({}, details, { hadSavedDirectory }));
      const dialog = Promise.resolve().then(() =>
        h.saveDialog({
          defaultPath,
          filters: [{ name: M.filterNameOf(ext), extensions: [ext] }],
        })
      );
      const wd = watchdog();
      const outcome = await Promise.race([
        dialog.then(
          (value) => ({ value }),
          (error) => ({ error })
        ),
        wd.promise.then((reason) => ({ reason })),
      ]);
      wd.stop();

      if (outcome.reason) {
        step = 'dialog_timeout';
        appendExportLog('dialog_timeout', Object.assign({}, details, { reason: outcome.reason }));
        handleLateAnswer(dialog, { operation, text, ext, details });
        step = 'backup';
        const copy = await saveEmergencyExport(text, ext, operation);
        appendExportLog('backup_success', details);
        deps.toast('✓ Аварийная копия сохранена: ' + copy.fileName, 'success');
        deps.notice(
          'Окно выбора файла не ответило. Данные автоматически сохранены и проверены:\n\n' +
            copy.path +
            '\n\nЕсли окно появится позже, можно выбрать файл: он тоже будет сохранён, пока вы не начали новый экспорт.',
          'Файл сохранён автоматически',
          'Понятно'
        );
        return true;
      }
      if (outcome.error) throw outcome.error;
      const answer = outcome.value;
      if (answer === null || answer === undefined) {
        appendExportLog('cancel', details);
        deps.toast('Сохранение отменено');
        return false;
      }
      const path = typeof answer === 'string' ? answer : answer.path;
      if (!path) throw new Error('Диалог сохранения вернул пустой путь');

      step = 'write';
      appendExportLog('write', details);
      await h.writeTextFile(path, text);
      step = 'verify';
      const back = String((await h.readTextFile(path)) ?? '');
      if (back !== text) {
        throw new Error(
          'Проверка записанного файла не пройдена: ожидалось ' + text.length + ' символов, прочитано ' + back.length
        );
      }
      await rememberDir('save', ext, path);
      appendExportLog('success', details);
      deps.toast('✓ Сохранено и проверено: ' + (await basenameOf(path)), 'success');
      return true;
    } catch (err) {
      deps.console.warn('Export failed at ' + step + ':', err);
      appendExportLog(
        'error',
        Object.assign({}, details, { step, errorName: M.errorNameOf(err), errorCode: M.errorCodeOf(err) })
      );
      deps.toast('Ошибка сохранения: ' + (M.russianErrorText(err) || 'файл не удалось записать'), 'error');
      return false;
    } finally {
      if (activeOperation === operation) inFlight = false;
    }
  }

  return {
    downloadText,
    saveEmergencyExport,
    appendExportLog,
    dialogDir,
    rememberDir,
    dirExists,
    joinPath,
    dirnameOf,
    basenameOf,
    exportDefaultPath,
    watchdog,
    get inFlight() {
      return inFlight;
    },
    get logDisabled() {
      return logDisabled;
    },
    get operationCounter() {
      return operationCounter;
    },
  };
}

export const OvFilesExport = { create };
