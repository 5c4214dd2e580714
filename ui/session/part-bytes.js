/* The bytes of a session file's text as the host's save_state_atomic takes
   them: the inside of the JSON string "data", in UTF-8, written straight into
   one growing buffer. Made as strings first (each piece's text, its
   JSON-escaped copy, the numbers' texts and the joins of a million track
   points), the save of a session of 137 MB left the engine several times
   that in short-lived strings, which its collector lets pile up in
   proportion to the page's whole heap: the web process grew by 0.5–0.9 GB
   while the window's close wrote it. Written here, the text costs the
   buffer and next to nothing else.

   `text` writes a string's own characters (so a file's text, or JSON made
   elsewhere, keeps its content), `value` a plain value as its JSON text.
   A lone half of a surrogate pair has no UTF-8 form: it goes as U+FFFD, as
   the host would read it. */

const HEX = [48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 97, 98, 99, 100, 101, 102];
// How the characters below 0x20, '"' and '\' are escaped in JSON: the letter
// after the backslash, or 0 for \u00XX.
const SHORT_ESCAPE = new Uint8Array(0x60);
SHORT_ESCAPE[0x08] = 98; // b
SHORT_ESCAPE[0x09] = 116; // t
SHORT_ESCAPE[0x0a] = 110; // n
SHORT_ESCAPE[0x0c] = 102; // f
SHORT_ESCAPE[0x0d] = 114; // r
SHORT_ESCAPE[0x22] = 34; // "
SHORT_ESCAPE[0x5c] = 92; // \

// At most this many bytes a UTF-16 unit takes once escaped twice ("\\u001f"
// inside a JSON string is 7 bytes).
const MOST_BYTES_PER_UNIT = 7;

// Numbers with at most this many decimals are written digit by digit; any
// other goes through the engine's own text of it.
const SCALE = 1e9;
const SCALE_DIGITS = 9;

export function newPartBytes(initialBytes = 1 << 16) {
  let buf = new Uint8Array(initialBytes);
  let at = 0;

  function room(n) {
    if (at + n <= buf.length) return;
    const bigger = new Uint8Array(Math.max(at + n, buf.length * 2));
    bigger.set(buf.subarray(0, at));
    buf = bigger;
  }

  // One byte, as it is.
  function byte(c) {
    buf[at++] = c;
  }
  // An ASCII unit inside the string, escaped once; `twice`: a unit of a
  // string value's own JSON text, whose JSON escape (\" \\ \n \u001f …) has
  // each of its characters escaped again.
  function escapeAscii(c, twice) {
    if (c >= 0x20 && c !== 0x22 && c !== 0x5c) {
      buf[at++] = c;
      return;
    }
    buf[at++] = 92;
    if (twice) buf[at++] = 92;
    const e = SHORT_ESCAPE[c];
    if (e) {
      if (twice && (e === 34 || e === 92)) buf[at++] = 92;
      buf[at++] = e;
      return;
    }
    buf[at++] = 117;
    buf[at++] = 48;
    buf[at++] = 48;
    buf[at++] = HEX[c >> 4];
    buf[at++] = HEX[c & 15];
  }
  const escapedAscii = (c) => escapeAscii(c, false);
  const stringValueAscii = (c) => escapeAscii(c, true);

  // Units from..to of `s` as UTF-8, each ASCII unit through `ascii`; answers
  // the index after the last unit written (a pair is written whole).
  function units(s, from, to, ascii) {
    let i = from;
    for (; i < to; i++) {
      const c = s.charCodeAt(i);
      if (c < 0x80) {
        ascii(c);
      } else if (c < 0x800) {
        buf[at++] = 0xc0 | (c >> 6);
        buf[at++] = 0x80 | (c & 63);
      } else if (c < 0xd800 || c > 0xdfff) {
        buf[at++] = 0xe0 | (c >> 12);
        buf[at++] = 0x80 | ((c >> 6) & 63);
        buf[at++] = 0x80 | (c & 63);
      } else {
        const d = c <= 0xdbff && i + 1 < s.length ? s.charCodeAt(i + 1) : 0;
        if (d >= 0xdc00 && d <= 0xdfff) {
          const p = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
          buf[at++] = 0xf0 | (p >> 18);
          buf[at++] = 0x80 | ((p >> 12) & 63);
          buf[at++] = 0x80 | ((p >> 6) & 63);
          buf[at++] = 0x80 | (p & 63);
          i++;
        } else {
          buf[at++] = 0xef;
          buf[at++] = 0xbf;
          buf[at++] = 0xbd;
        }
      }
    }
    return i;
  }

  // A string's characters, units from..to (the whole by default). A range
  // that ends between the halves of a pair takes the second half too.
  function text(s, from = 0, to = s.length) {
    room((to - from + 1) * MOST_BYTES_PER_UNIT);
    return units(s, from, to, escapedAscii);
  }

  // A string value's JSON text ("…" with its own escapes), escaped in turn.
  function stringValue(s) {
    room((s.length + 2) * MOST_BYTES_PER_UNIT);
    buf[at++] = 92;
    buf[at++] = 34;
    units(s, 0, s.length, stringValueAscii);
    buf[at++] = 92;
    buf[at++] = 34;
  }

  // A number's JSON text: one that has at most SCALE_DIGITS decimals is
  // written from its digits (the decimal text read back is the very same
  // number: both are the double nearest to k / SCALE); any other as the
  // engine writes it; one that is not finite as null.
  function number(v) {
    if (!Number.isFinite(v)) {
      room(4);
      byte(110);
      byte(117);
      byte(108);
      byte(108);
      return;
    }
    const k = Math.round(v * SCALE);
    if (k / SCALE !== v || Math.abs(k) >= Number.MAX_SAFE_INTEGER) {
      text(String(v));
      return;
    }
    room(32);
    let n = Math.abs(k);
    if (k < 0) byte(45);
    const whole = Math.floor(n / SCALE);
    let frac = n - whole * SCALE;
    digits(whole);
    if (frac > 0) {
      byte(46);
      let places = SCALE_DIGITS;
      while (frac % 10 === 0) {
        frac /= 10;
        places--;
      }
      const start = at;
      for (let i = places - 1; i >= 0; i--) {
        buf[start + i] = 48 + (frac % 10);
        frac = Math.floor(frac / 10);
      }
      at = start + places;
    }
  }
  function digits(n) {
    if (n < 10) {
      buf[at++] = 48 + n;
      return;
    }
    let len = 0;
    for (let m = n; m >= 1; m = Math.floor(m / 10)) len++;
    for (let i = len - 1; i >= 0; i--) {
      buf[at + i] = 48 + (n % 10);
      n = Math.floor(n / 10);
    }
    at += len;
  }

  function ascii(s) {
    text(s);
  }

  // A value's JSON text as JSON.stringify writes it (undefined as null): a
  // plain object or array of numbers, strings, booleans and null and of such
  // objects and arrays is written here; anything else (a toJSON, a class
  // instance) through JSON.stringify.
  function value(v) {
    if (v === null || v === undefined) return ascii('null');
    switch (typeof v) {
      case 'number':
        return number(v);
      case 'string':
        return stringValue(v);
      case 'boolean':
        return ascii(v ? 'true' : 'false');
      case 'object':
        break;
      default:
        return ascii('null');
    }
    if (Array.isArray(v)) {
      room(1);
      byte(91);
      for (let i = 0; i < v.length; i++) {
        if (i) {
          room(1);
          byte(44);
        }
        const x = v[i];
        if (x === undefined || typeof x === 'function' || typeof x === 'symbol') ascii('null');
        else value(x);
      }
      room(1);
      byte(93);
      return undefined;
    }
    const proto = Object.getPrototypeOf(v);
    if ((proto !== Object.prototype && proto !== null) || typeof v.toJSON === 'function') {
      const s = JSON.stringify(v);
      return s === undefined ? ascii('null') : text(s);
    }
    room(1);
    byte(123);
    let first = true;
    for (const k in v) {
      if (!Object.prototype.hasOwnProperty.call(v, k)) continue;
      const x = v[k];
      if (x === undefined || typeof x === 'function' || typeof x === 'symbol') continue;
      if (!first) {
        room(1);
        byte(44);
      }
      first = false;
      stringValue(k);
      room(1);
      byte(58);
      value(x);
    }
    room(1);
    byte(125);
    return undefined;
  }

  return {
    text,
    value,
    number,
    // Raw bytes the caller made (a call's head and tail), unescaped.
    bytes(b) {
      room(b.length);
      buf.set(b, at);
      at += b.length;
    },
    get length() {
      return at;
    },
    // The bytes written from `from`; they stay valid until the next write.
    view(from = 0) {
      return buf.subarray(from, at);
    },
    // Forgets what was written after `length` bytes.
    truncate(length) {
      at = Math.min(at, length);
    },
  };
}

// A long text written a slice at a time, a step each.
export function* textSteps(w, text) {
  const SLICE = 1 << 16;
  for (let at = 0; at < text.length;) {
    at = w.text(text, at, Math.min(text.length, at + SLICE));
    yield;
  }
}

// Text pieces a generator makes, written a piece a step.
export function* piecesSteps(w, pieces) {
  for (const piece of pieces) {
    w.text(piece);
    yield;
  }
}
