'use strict';
// Answers the host's GTK file choosers with xdotool.
const { execFileSync, spawnSync } = require('node:child_process');
const { until, poll, windowsFound } = require('./harness');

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
  const r = spawnSync('xclip', ['-selection', 'clipboard'], {
    input: text,
    stdio: ['pipe', 'ignore', 'ignore'],
    timeout: 10000,
  });
  if (r.error) throw r.error;
  xdo('key', '--clearmodifiers', 'ctrl+v');
}

function findWindow(title) {
  return windowsFound(['--name', `^${title}$`])[0] || '';
}

function focusedWindow() {
  try {
    return xdo('getwindowfocus');
  } catch (e) {
    return '';
  }
}

// What the display shows of a chooser that has not closed, for the account
// of a red run: its windows, where the keyboard focus is, and the primary
// selection (the field's text as it was selected before the answer).
function chooserState(title) {
  const ids = windowsFound(['--name', `^${title}$`]);
  const focus = focusedWindow();
  let focusName = '';
  try {
    focusName = xdo('getwindowname', focus);
  } catch (e) {
    /* no name */
  }
  const r = spawnSync('xclip', ['-selection', 'primary', '-o'], { encoding: 'utf8', timeout: 10000 });
  return (
    `${ids.length} window(s) titled "${title}" shown (${ids.join(', ')}); the keyboard focus on ${focus || 'none'} "${focusName}"; ` +
    `the primary selection ${r.status === 0 ? JSON.stringify(r.stdout) : 'empty'}`
  );
}

// The chooser is ready for keys once it is shown and holds the keyboard
// focus; asked for again until it does.
async function readyDialog(title) {
  const id = await until(() => findWindow(title), 30000, `the "${title}" dialog`);
  await until(
    () => {
      try {
        xdo('windowfocus', '--sync', id);
      } catch (e) {
        /* not mapped yet: asked again */
      }
      return focusedWindow() === id;
    },
    30000,
    `the keyboard focus in the "${title}" dialog`
  );
  return id;
}

// The text of the chooser's focused field as it stands, or null: selected
// whole, which makes it the primary selection, and read back from there
// once the chooser has handled the keys (a pasted path is on the clipboard,
// not there; before that, the selection is the field's former text).
async function fieldText(text) {
  xdo('key', '--clearmodifiers', 'ctrl+a');
  let got = null;
  for (let i = 0; i < 25 && got !== text; i++) {
    await sleep(200);
    const r = spawnSync('xclip', ['-selection', 'primary', '-o'], { encoding: 'utf8', timeout: 10000 });
    got = r.status === 0 ? r.stdout : null;
  }
  return got;
}

// Answers the GTK file chooser titled `title` with `file`: the location
// field (open) or the name field (save) gets the whole path. Keys typed
// while the chooser is still settling can be lost, so the path is typed
// again until the field holds it whole, and only then is the answer given.
// Once given it is never typed again: a busy chooser can take long to
// close, and keys typed meanwhile would change its answer or reach the
// program's window. The program's work on the answer (reading or writing
// the file) is then waited for, however slow the machine.
async function answerDialog(title, file, save, done, ms = 120000) {
  let held = null;
  for (let attempt = 0; attempt < 4 && held !== file; attempt++) {
    await readyDialog(title);
    if (!save) {
      xdo('key', '--clearmodifiers', 'ctrl+l');
      await sleep(300);
    }
    xdo('key', '--clearmodifiers', 'ctrl+a');
    await sleep(100);
    enterText(file);
    held = await fieldText(file);
  }
  if (held !== file)
    throw new Error(
      `the "${title}" dialog's field holds ${JSON.stringify(held)}, not the answer ${file} (${chooserState(title)})`
    );
  // Reading the field back can take seconds on a busy machine: the key goes
  // only to a chooser that still holds the keyboard focus.
  await readyDialog(title);
  xdo('key', '--clearmodifiers', 'Return');
  // The location field's completion popup can take the Return for itself
  // and close, leaving the chooser open with the answer in its field. The
  // Return is given again only when the chooser has shown it handled the
  // first one: still open with the keyboard focus, and its field read back
  // after it (keys are handled in order). A chooser merely slow to close
  // never gets a second key, which would reach the program's window.
  for (let again = 0; again < 3 && (await poll(() => !findWindow(title), 15000)) !== true; again++) {
    if (focusedWindow() !== findWindow(title) || (await fieldText(file)) !== file || !findWindow(title)) break;
    xdo('key', '--clearmodifiers', 'Return');
  }
  try {
    await until(() => !findWindow(title), ms, `the "${title}" dialog to close on its answer`);
  } catch (e) {
    e.message += ` (${chooserState(title)})`;
    throw e;
  }
  await until(done, ms, `the answer to the "${title}" dialog to take effect (${file})`);
}

module.exports = { answerDialog, findWindow };
