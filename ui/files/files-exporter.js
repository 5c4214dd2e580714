// The page's one exporter (files-export.js) with the host's services it
// uses, or the browser's download where there is no host; and the services
// of files other parts call through it: saving a text, the emergency copy,
// the export log, the remembered folders and the export paths.

import { OvFilesExport } from './files-export.js';
import { OvFilesModel } from './files-model.js';
import { isAppRuntime, nativeHost } from '../shell/bridge.js';
import { ovdConfirm } from '../shell/dialogs.js';
import { getIsoNow, showToast } from '../shell/services.js';
import { callFeature } from '../shell/features.js';

let ovdFilesExporter = null;

// The host's services as the exporter uses them (each may be missing).
function filesHostServices() {
  const h = nativeHost();
  if (!h) return null;
  const fs = h.fs || {};
  const path = h.path || {};
  return {
    saveDialog: h.dialog && h.dialog.save,
    writeTextFile: fs.writeTextFile,
    readTextFile: fs.readTextFile,
    exists: fs.exists,
    mkdir: fs.mkdir,
    join: path.join,
    dirname: path.dirname,
    basename: path.basename,
  };
}

function filesBrowserDownload(fileName, mime, text) {
  const blob = new Blob([text], { type: mime + '; charset=utf-8' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function ovdFiles() {
  if (!ovdFilesExporter) {
    ovdFilesExporter = OvFilesExport.create({
      host: filesHostServices,
      isHost: () => isAppRuntime(),
      getWorkDir: () => callFeature('session', 'appDataPath') ?? null,
      initWorkDir: () => callFeature('session', 'initWorkingDirectory'),
      storage: window.localStorage,
      toast: showToast,
      notice: (message, title, button) => {
        ovdConfirm(message, title, button);
      },
      now: () => Date.now(),
      nowIso: getIsoNow,
      hasFocus: () => (typeof document.hasFocus === 'function' ? document.hasFocus() : true),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (id) => clearTimeout(id),
      browserDownload: filesBrowserDownload,
      console,
    });
  }
  return ovdFilesExporter;
}

// ---- services other Parts call ---------------------------------------------------

export function downloadText(fileName, mime, textOrBuilder) {
  return ovdFiles().downloadText(fileName, mime, textOrBuilder);
}
export function validateExportCoordinates(data, options) {
  return OvFilesModel.validateExportCoordinates(data, options);
}
export function appendExportLog(phase, details) {
  return ovdFiles().appendExportLog(phase, details);
}
export function saveEmergencyExport(text, ext, operation) {
  return ovdFiles().saveEmergencyExport(text, ext, operation);
}
export function ovdDialogDir(kind, ext) {
  return ovdFiles().dialogDir(kind, ext);
}
export function ovdRememberDir(kind, ext, path) {
  return ovdFiles().rememberDir(kind, ext, path);
}
export function ovdDirExists(path) {
  return ovdFiles().dirExists(path);
}
export function getExportDefaultPath(fileName) {
  return ovdFiles().exportDefaultPath(fileName, OvFilesModel.extensionOf(fileName));
}
export function joinExportPath(base, name, allowPlain) {
  return ovdFiles().joinPath(base, name, allowPlain);
}
export function getExportDirectory(path) {
  return ovdFiles().dirnameOf(path);
}
export function normalizeFileFormat(name, explicit) {
  return OvFilesModel.normalizeFileFormat(name, explicit);
}
