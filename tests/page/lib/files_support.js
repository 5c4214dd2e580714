'use strict';
// Helpers of the file-format and session tests: the page files in the shared
// loader, a strict XML parser standing in for the web view's DOMParser, a
// manual clock, and gpsbabel as a child process.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const xmldom = require('@xmldom/xmldom');
const { importModules } = require('./modules');

const ROOT = path.join(__dirname, '..', '..', '..');

// Like the web view: a document that is not well-formed comes back holding a
// parsererror element (xmldom itself recovers silently, so any problem it
// reports counts as fatal here).
class StrictDOMParser {
  parseFromString(text, type) {
    let bad = false;
    const onProblem = () => {
      bad = true;
    };
    const parser = new xmldom.DOMParser({
      errorHandler: { warning: onProblem, error: onProblem, fatalError: onProblem },
    });
    let doc = null;
    try {
      doc = parser.parseFromString(text, type);
    } catch (e) {
      bad = true;
    }
    if (bad || !doc || !doc.documentElement) {
      return new xmldom.DOMParser().parseFromString(
        '<parsererror xmlns="http://www.w3.org/1999/xhtml">error</parsererror>',
        'application/xml'
      );
    }
    return doc;
  }
}

// The page's modules, with the strict parser as the page's DOMParser.
async function importFiles(files, globals = {}) {
  const page = await importModules(files, Object.assign({ DOMParser: StrictDOMParser }, globals));
  return Object.assign(page, { DOMParser: StrictDOMParser });
}

// Plain copies of values made in the vm context (their prototypes differ,
// which deepStrictEqual would notice).
const plain = (v) => JSON.parse(JSON.stringify(v));

function tmpDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix || 'ovd-files-'));
}

function gpsbabel(args) {
  return execFileSync('gpsbabel', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

module.exports = { ROOT, StrictDOMParser, importFiles, plain, tmpDir, gpsbabel, xmldom };

// A manual clock for code that takes its timers as arguments.
function manualClock(startMs = Date.UTC(2024, 4, 1, 10, 0, 0)) {
  let now = startMs;
  let seq = 1;
  const timers = new Map();
  const clock = {
    now: () => now,
    iso: () => new Date(now).toISOString(),
    setTimeout(fn, ms = 0) {
      const id = seq++;
      timers.set(id, { at: now + Math.max(0, ms), fn });
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    pending: () => timers.size,
    // Runs due timers in order, letting promise chains settle in between.
    async advance(ms) {
      const until = now + ms;
      await settle();
      for (;;) {
        let id = null;
        let t = null;
        for (const [k, v] of timers)
          if (v.at <= until && (!t || v.at < t.at)) {
            id = k;
            t = v;
          }
        if (!t) break;
        timers.delete(id);
        now = t.at;
        t.fn();
        await settle();
      }
      now = until;
      await settle();
    },
  };
  return clock;
}

async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
}

module.exports.manualClock = manualClock;
module.exports.settle = settle;
