// The page's side of the GPX reader's worker (gpx-reader-worker.js): a file's
// bytes handed to it, its text and reading handed back. One worker for the
// page's life, made at the first file; without one (a page without workers,
// a worker that failed to start or broke) the caller reads the file itself.

const WORKER_URL = '/files/gpx-reader-worker.js';

// null: not made yet; false: none to be had.
let worker = null;
let nextId = 1;
const waiting = new Map();

function giveUp(why) {
  console.warn('The GPX reader worker is not used:', why);
  if (worker) worker.terminate();
  worker = false;
  for (const resolve of waiting.values()) resolve(null);
  waiting.clear();
}

function readerWorker() {
  if (worker !== null) return worker;
  worker = false;
  if (typeof window.Worker !== 'function') return worker;
  let w;
  try {
    w = new window.Worker(WORKER_URL, { type: 'module' });
  } catch (e) {
    giveUp(e);
    return worker;
  }
  w.onmessage = (e) => {
    const resolve = waiting.get(e.data.id);
    if (!resolve) return;
    waiting.delete(e.data.id);
    if (e.data.error !== undefined) {
      console.warn('The GPX reader worker failed on a file, read on the page:', e.data.error);
      resolve(null);
    } else {
      resolve({ text: e.data.text, parsed: e.data.parsed });
    }
  };
  w.onerror = (e) => giveUp((e && e.message) || 'its script did not run');
  w.onmessageerror = () => giveUp('a reply that could not be read');
  worker = w;
  return worker;
}

// Whether files can be read off the page's thread.
export function gpxReaderWorkerAvailable() {
  return !!readerWorker();
}

// { text, parsed } of a GPX file's bytes (`parsed` null for a text the page
// must read itself), or null when the worker cannot read it. The bytes are
// copied to the worker: the caller keeps its own.
export function readGpxOffThread(bytes) {
  const w = readerWorker();
  if (!w) return Promise.resolve(null);
  const id = nextId++;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    w.postMessage({ id, bytes });
  });
}
