// The GPX reader on a thread of its own (a worker of the page, emitted by the
// build as one script with what it imports): a file's bytes in, its text and
// what the reader made of it out, each long track's points already in their
// store, whose arrays go back without a copy. Files opened together are read
// here while the page's own thread makes the objects of the files before
// and keeps the map answering.
//
// A text the light scanner does not read (it needs the engine's XML parser,
// which a worker lacks) comes back unread, for the page to read itself.

import { OvGpxFormat } from './gpx-format.js';
import { readGpxForLoad } from './gpx-reader-model.js';

globalThis.onmessage = (e) => {
  const { id, bytes } = e.data;
  let reply;
  let transfer = [];
  try {
    const text = OvGpxFormat.decodeXmlBytes(bytes);
    const read = readGpxForLoad(text);
    reply = { id, text, parsed: read.parsed };
    transfer = read.transfer;
  } catch (err) {
    reply = { id, error: String((err && err.message) || err) };
  }
  globalThis.postMessage(reply, transfer);
};
