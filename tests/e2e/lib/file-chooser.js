'use strict';
// Answers the host's GTK file choosers with xdotool.
const { execFileSync, spawnSync } = require('node:child_process');
const { until } = require('./harness');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// xdotool types a letter outside the keyboard map by mapping a spare key to
// it, and the first such letter can be lost; a path with one (a Russian file
// name) goes through the clipboard instead and is pasted whole.
function enterText(text) {
  if (/^[\x20-\x7e]*$/.test(text)) {
    xdo('type', '--delay', '40', text);
    return;
  }
  // xclip stays behind to hand the text over, until the display ends.
  const r = spawnSync('xclip', ['-selection', 'clipboard'], { input: text, stdio: ['pipe', 'ignore', 'ignore'], timeout: 10000 });
  if (r.error) throw r.error;
  xdo('key', '--clearmodifiers', 'ctrl+v');
}

function findWindow(title) {
  try { return xdo('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0]; } catch (e) { return ''; }
}

function focusedWindow() {
  try { return xdo('getwindowfocus'); } catch (e) { return ''; }
}

// The chooser is ready for keys once it is shown and holds the keyboard
// focus; asked for again until it does.
async function readyDialog(title) {
  const id = await until(() => findWindow(title), 30000, `the "${title}" dialog`);
  await until(() => {
    try { xdo('windowfocus', '--sync', id); } catch (e) { /* not mapped yet: asked again */ }
    return focusedWindow() === id;
  }, 30000, `the keyboard focus in the "${title}" dialog`);
  return id;
}

// Answers the GTK file chooser titled `title` with `file`: the location
// field (open) or the name field (save) gets the whole path. Keys typed
// while the chooser is still settling can be lost, so the answer is typed
// again while the chooser stays open and `done` is not reached. Once the
// chooser has closed, the program's work on the answer (reading or writing
// the file) is waited for, however slow the machine.
async function answerDialog(title, file, save, done, ms = 120000) {
  for (let attempt = 0; attempt < 4; attempt++) {
    await readyDialog(title);
    if (!save) {
      xdo('key', '--clearmodifiers', 'ctrl+l');
      await sleep(300);
    }
    xdo('key', '--clearmodifiers', 'ctrl+a');
    await sleep(100);
    enterText(file);
    await sleep(300);
    xdo('key', '--clearmodifiers', 'Return');
    // Still open after a while: the keys were lost, typed again.
    const end = Date.now() + 15000;
    while (Date.now() < end && findWindow(title)) {
      if (await done()) return;
      await sleep(200);
    }
    if (!findWindow(title)) break;
  }
  if (findWindow(title)) throw new Error(`the "${title}" dialog did not take the answer`);
  await until(done, ms, `the answer to the "${title}" dialog to take effect (${file})`);
}

module.exports = { answerDialog, findWindow };
