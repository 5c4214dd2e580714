'use strict';
// The program as an AppImage bundle would carry it, for the updater's tests:
// a copy of the program marked with the AppImage bundle type, and the file
// that stands for the installed AppImage (what APPIMAGE names).
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

function appImageProgram(work) {
  const program = path.join(work, 'orvanta-desktop');
  fs.copyFileSync(process.env.ORVANTA_BINARY, program);
  fs.chmodSync(program, 0o755);
  execFileSync(path.join(path.dirname(process.env.ORVANTA_BINARY), 'tools/ovd_mark_bundle'), [program, 'appimage']);
  const appimage = path.join(work, 'Orvanta-Desktop.AppImage');
  fs.writeFileSync(appimage, 'the installed AppImage');
  return { program, appimage };
}

module.exports = { appImageProgram };
