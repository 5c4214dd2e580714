'use strict';
// The one line per goal that bench/run gathers into its summary:
//   verdict: <what>: ratio <r> (goal <= | >= <limit>) PASS | FAIL
// A figure without a goal is reported with `op` null: it is shown, never failed.
function verdict(what, ratio, op, limit) {
  const r = Number.isFinite(ratio) ? ratio.toFixed(2) : String(ratio);
  if (!op) {
    console.log(`verdict: ${what}: ratio ${r} (no goal) INFO`);
    return true;
  }
  const pass = Number.isFinite(ratio) && (op === '<=' ? ratio <= limit : ratio >= limit);
  console.log(`verdict: ${what}: ratio ${r} (goal ${op} ${limit}) ${pass ? 'PASS' : 'FAIL'}`);
  return pass;
}

// The real program for a benchmark: a script may run for minutes on a busy
// machine, longer than the driver's default script time-out.
async function startBenchApp(opts) {
  const { startApp } = require('../../tests/e2e/lib/harness');
  const app = await startApp(opts);
  await app.driver.manage().setTimeouts({ script: 30 * 60 * 1000 });
  return app;
}

const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];

module.exports = { verdict, startBenchApp, median };
