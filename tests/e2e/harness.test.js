'use strict';
// The harness's own account of a red run: a web process that dies under a
// page script leaves a file whose output says so (the driver's words
// explained, the program's line, the core's backtrace), not only the
// driver's "Could not parse script result".
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

// Runs in a node process of its own, as a test file would: starts the
// program, aborts its web process while a script waits in the page, and ends
// red.
const CRASHING_FILE = `
  const { startApp, processStatus, until } = require(${JSON.stringify(path.join(__dirname, 'lib/harness'))});
  (async () => {
    const app = await startApp();
    const web = processStatus(app.home, 'WebKitWebProces');
    const pending = app.script('return new Promise(() => {})').then(() => 'settled', (e) => e.message);
    let from = 0;
    setTimeout(() => { from = app.stderr().length; process.kill(web.pid, 'SIGABRT'); }, 2000);
    console.log('the script: ' + await pending);
    // The program loads the page again; the stop waits for the new page's
    // restore, so that it does not end a program whose page is still loading.
    await until(() => /CONSOLE LOG Working directory: /.test(app.stderr().slice(from)), 120000, 'the reloaded page');
    await app.stop();
    process.exitCode = 1;
  })();`;

test('a web process that aborts under a script: the red file tells what ended it', async () => {
  const child = spawn(process.execPath, ['-e', CRASHING_FILE], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  const code = await new Promise((resolve) => child.on('exit', resolve));
  assert.equal(code, 1, err);
  assert.match(out, /the script: .*the page's web process ended under the command/, out);
  assert.match(err, /Orvanta Maps: процесс страницы завершился: сбой/, err);
  assert.match(err, /WebKitWebProces \(pid \d+\) had ended before the test stopped it/, err);
  // Where the system hands cores to a collector (a pipe), none is left in
  // the working folder to read.
  if (!fs.readFileSync('/proc/sys/kernel/core_pattern', 'utf8').startsWith('|')) {
    assert.match(
      err,
      /a core in .*core[^\n]*:\n[\s\S]*WebKitWebProcess[\s\S]*Program terminated with signal SIGABRT/,
      err
    );
  }
});
