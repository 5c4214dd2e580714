'use strict';
// What the before/after benchmarks share: the programs they measure, in the
// order they measure them, and one program started for one measurement.
const fs = require('node:fs');
const { startBenchApp } = require('./verdict');

// [label, program] pairs: BEFORE_BINARY (another build's program) first when
// it is set, then ORVANTA_BINARY; a program named but missing is an error.
function benchPrograms(env = process.env) {
  const programs = [];
  if (env.BEFORE_BINARY) programs.push(['before', env.BEFORE_BINARY]);
  programs.push(['app', env.ORVANTA_BINARY]);
  for (const [label, binary] of programs) {
    if (!binary || !fs.existsSync(binary)) throw new Error(`program missing: ${label} ${binary}`);
  }
  return programs;
}

// Runs `fn(app)` in the program started anew, past its first-use window;
// the program stops and its home goes afterwards, also when `fn` fails.
async function withBenchApp(binary, fn) {
  const app = await startBenchApp({ binary });
  try {
    await app.script(
      "localStorage.setItem('ovd-onboarding-done', '1'); const b = document.querySelector('#onboarding-overlay [data-dismiss]'); if (b) b.click();"
    );
    return await fn(app);
  } finally {
    await app.stop();
    fs.rmSync(app.home, { recursive: true, force: true });
  }
}

module.exports = { benchPrograms, withBenchApp };
