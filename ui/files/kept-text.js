// The text of an opened GPX file, kept beside the objects read from it: the
// session writes it beside its own file, sync sends it to the server, and a
// restore that finds a kind of its objects missing reads them from it
// again, each of those at once, when asked. The page's string of a text
// with a letter past Latin-1 in it takes two bytes a character; the text is
// kept as its UTF-8 bytes (one byte a character of the markup and the
// figures) and made a string again each time `content` is read. A text that
// is not well-formed UTF-16 (a lone surrogate, which UTF-8 cannot hold)
// stays a string.

const KEPT = Symbol('keptText');

let encoder = null;
let decoder = null;

export function keepTextAsBytes(entry, text) {
  const s = typeof text === 'string' ? text : '';
  let kept;
  if (s.length > 0 && (typeof s.isWellFormed !== 'function' || s.isWellFormed())) {
    encoder = encoder || new TextEncoder();
    kept = { bytes: encoder.encode(s), length: s.length };
  } else {
    kept = { text: s, length: s.length };
  }
  Object.defineProperty(entry, KEPT, { value: kept, writable: true, configurable: true, enumerable: false });
  Object.defineProperty(entry, 'content', {
    get() {
      const k = this[KEPT];
      if (!k.bytes) return k.text;
      decoder = decoder || new TextDecoder();
      return decoder.decode(k.bytes);
    },
    set(v) {
      keepTextAsBytes(this, v);
    },
    enumerable: true,
    configurable: true,
  });
  return entry;
}

// What stands for the kept text without making it a string: the same object
// while the text stays the same (null for an entry whose text is a plain
// string field).
export function keptTextToken(entry) {
  return (entry && entry[KEPT]) || null;
}

// The length of the entry's text as a string, without making the string.
export function keptTextLength(entry) {
  const k = keptTextToken(entry);
  if (k) return k.length;
  return entry && typeof entry.content === 'string' ? entry.content.length : 0;
}
