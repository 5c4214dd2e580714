// A reader of XML text into a light tree with the few DOM members the file
// readers use (nodeType, nodeName, localName, firstChild/lastChild and the
// sibling links, parentNode, getAttribute, textContent): one pass over the
// text, no DOM (a browser's parser costs several times more on a track of
// 10^5 points). It takes only documents it can tell are well-formed: at
// anything it does not handle (a document type, an unknown entity, a name
// outside ASCII, an undeclared prefix, a broken construct) it gives up and
// answers null, and the caller hands the text to the web view's parser, so a
// document reads the same either way and a malformed one is still refused.
//
// A stream (optional) reads parts of the document while the text is
// scanned, so that they need not be held as a tree:
//   begin(text)            once, before the scan;
//   element(text, lt, parent)
//                          at every start tag ("<" at lt) below `parent`: the
//                          position after the element when the stream read
//                          it straight from the text (it is then no part of
//                          the tree), or -1 for the scanner to read it;
//   open(el, lower, depth) an element opened (`lower`: its local name in
//                          lower case; depth 1 for the root);
//   close(el, depth)       an element closed: true takes it out of the tree;
//   reset()                what it read is dropped: it threw
//                          XML_STREAM_STOP (the text is scanned again
//                          without it), or the scanner gave up on the text.

export function stripBom(text) {
  const s = text == null ? '' : String(text);
  return s.charCodeAt(0) === 0xfeff ? s.slice(1) : s;
}

function XElement(qname, local, lower, parent, attrs) {
  this.nodeName = qname;
  this.localName = local;
  // The local name in lower case, as the readers compare names.
  this.lower = lower;
  this.parentNode = parent;
  this.firstChild = null;
  this.lastChild = null;
  this.previousSibling = null;
  this.nextSibling = null;
  this.attrs = attrs;
  this.text = null;
}
XElement.prototype.nodeType = 1;
// Attributes as [name, value, name, value, …]: elements have very few.
XElement.prototype.getAttribute = function (name) {
  const a = this.attrs;
  if (a) for (let i = 0; i < a.length; i += 2) if (a[i] === name) return a[i + 1];
  return null;
};
Object.defineProperty(XElement.prototype, 'textContent', {
  get() {
    if (this.text !== null) return this.text;
    let out = '';
    for (let n = this.firstChild; n; n = n.nextSibling) out += n.textContent;
    return out;
  },
});
Object.defineProperty(XElement.prototype, 'documentElement', {
  get() {
    return this.firstChild;
  },
});

function XText(data) {
  this.data = data;
  this.previousSibling = null;
  this.nextSibling = null;
}
XText.prototype.nodeType = 3;
Object.defineProperty(XText.prototype, 'textContent', {
  get() {
    return this.data;
  },
});

function xAppend(parent, node) {
  if (parent.text !== null) {
    const t = new XText(parent.text);
    parent.text = null;
    parent.firstChild = parent.lastChild = t;
  }
  node.previousSibling = parent.lastChild;
  if (parent.lastChild) parent.lastChild.nextSibling = node;
  else parent.firstChild = node;
  parent.lastChild = node;
}

const X_NAME = /^[A-Za-z_][A-Za-z0-9._-]*(:[A-Za-z_][A-Za-z0-9._-]*)?$/;
// eslint-disable-next-line no-control-regex -- the characters XML 1.0 forbids
const X_BAD_CHARS = /[\x00-\x08\x0B\x0C\x0E-\x1F\uFFFE\uFFFF]/;
const X_DECL =
  /^<\?xml\s+version\s*=\s*(["'])1\.[0-9]+\1(\s+encoding\s*=\s*(["'])[A-Za-z][A-Za-z0-9._-]*\3)?(\s+standalone\s*=\s*(["'])(yes|no)\5)?\s*\?>/;
const X_ENTITIES = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };
const X_GIVE_UP = {};

function xGiveUp() {
  throw X_GIVE_UP;
}

function xAddText(parent, data) {
  if (parent.firstChild === null && parent.text === null) parent.text = data;
  else xAppend(parent, new XText(data));
}

export function xIsSpace(c) {
  return c === 32 || c === 10 || c === 9 || c === 13;
}

function xNameOk(cache, name) {
  let ok = cache.get(name);
  if (ok === undefined) {
    ok = X_NAME.test(name);
    cache.set(name, ok);
  }
  if (!ok) xGiveUp();
}

// Character and the five predefined entity references; line ends as a
// parser hands them over.
function xText(raw) {
  let t = raw.indexOf('\r') >= 0 ? raw.replace(/\r\n?/g, '\n') : raw;
  if (t.indexOf('&') < 0) return t;
  let out = '';
  let i = 0;
  for (;;) {
    const amp = t.indexOf('&', i);
    if (amp < 0) return out + t.slice(i);
    const semi = t.indexOf(';', amp);
    if (semi < 0 || semi - amp > 12) xGiveUp();
    const ref = t.slice(amp + 1, semi);
    let ch;
    if (ref.charCodeAt(0) === 35) {
      const hex = ref.charCodeAt(1) === 120;
      const digits = ref.slice(hex ? 2 : 1);
      if (!(hex ? /^[0-9a-fA-F]+$/ : /^[0-9]+$/).test(digits)) xGiveUp();
      const cp = parseInt(digits, hex ? 16 : 10);
      const valid =
        cp === 9 ||
        cp === 10 ||
        cp === 13 ||
        (cp >= 0x20 && cp <= 0xd7ff) ||
        (cp >= 0xe000 && cp <= 0xfffd) ||
        (cp >= 0x10000 && cp <= 0x10ffff);
      if (!valid) xGiveUp();
      ch = String.fromCodePoint(cp);
    } else {
      ch = Object.prototype.hasOwnProperty.call(X_ENTITIES, ref) ? X_ENTITIES[ref] : xGiveUp();
    }
    out += t.slice(i, amp) + ch;
    i = semi + 1;
  }
}

function xAttrValue(raw) {
  if (raw.indexOf('<') >= 0) xGiveUp();
  let v = raw.indexOf('\r') >= 0 ? raw.replace(/\r\n?/g, '\n') : raw;
  if (v.indexOf('\t') >= 0 || v.indexOf('\n') >= 0) v = v.replace(/[\t\n]/g, ' ');
  return v.indexOf('&') >= 0 ? xText(v) : v;
}

function xCheckProcessingInstruction(s, lt, end) {
  let k = lt + 2;
  while (k < end && !xIsSpace(s.charCodeAt(k))) k++;
  const target = s.slice(lt + 2, k);
  if (!target || /^xml$/i.test(target) || target.indexOf(':') >= 0 || !X_NAME.test(target)) xGiveUp();
}

function xComment(s, lt) {
  const end = s.indexOf('-->', lt + 4);
  if (end < 0) xGiveUp();
  const body = s.slice(lt + 4, end);
  if (body.indexOf('--') >= 0 || body.endsWith('-')) xGiveUp();
  return end + 3;
}

function xWhitespace(s, from, to) {
  for (let k = from; k < to; k++) if (!xIsSpace(s.charCodeAt(k))) return false;
  return true;
}

// Whether s[from, to) reads as it stands: no reference and no "]]>", and
// (with `strict`, for an attribute value or a field's text) no character
// the scanner would replace: a line end, and in a value a tab or "<".
export function xPlain(s, from, to, strict) {
  for (let k = from; k < to; k++) {
    const c = s.charCodeAt(k);
    if (c === 38) return false;
    if (c === 62 && k >= from + 2 && s.charCodeAt(k - 1) === 93 && s.charCodeAt(k - 2) === 93) return false;
    if (strict && (c === 13 || (strict === 2 && (c === 10 || c === 9 || c === 60)))) return false;
  }
  return true;
}

export function xNameStart(c) {
  return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c === 95;
}
export function xNameRest(c) {
  return xNameStart(c) || (c >= 48 && c <= 57) || c === 46 || c === 45;
}

// A scan that can stop between constructs and go on later: run(until)
// scans up to the first construct that starts at or after `until` and
// answers the document once the text is done, else null. Thrown on the way:
// X_GIVE_UP (and whatever the stream throws).
function XmlScan(s, stream) {
  if (X_BAD_CHARS.test(s)) xGiveUp();
  if (typeof s.isWellFormed === 'function' && !s.isWellFormed()) xGiveUp();
  this.s = s;
  this.stream = stream;
  this.names = new Map();
  this.doc = new XElement('#document', '#document', '#document', null);
  this.pos = 0;
  if (s.startsWith('<?xml', 0) && (xIsSpace(s.charCodeAt(5)) || s.charCodeAt(5) === 63)) {
    const m = X_DECL.exec(s.slice(0, 512));
    if (!m) xGiveUp();
    this.pos = m[0].length;
  }
  this.top = this.doc;
  this.depth = 0;
  this.rootSeen = false;
  // Namespace prefixes in scope: a prefix → the depth counts it was declared at.
  this.prefixes = new Map([['xml', 1]]);
  this.declared = [];
}

XmlScan.prototype.run = function (until) {
  const { s, stream, names, doc, prefixes, declared } = this;
  const n = s.length;
  let { pos, top, depth, rootSeen } = this;
  while (pos < n) {
    if (pos >= until) {
      this.pos = pos;
      this.top = top;
      this.depth = depth;
      this.rootSeen = rootSeen;
      return null;
    }
    const lt = s.indexOf('<', pos);
    const textEnd = lt < 0 ? n : lt;
    if (textEnd > pos) {
      if (depth === 0) {
        if (!xWhitespace(s, pos, textEnd)) xGiveUp();
      } else {
        const raw = s.slice(pos, textEnd);
        if (raw.indexOf(']]>') >= 0) xGiveUp();
        xAddText(top, xText(raw));
      }
    }
    if (lt < 0) break;
    const c = s.charCodeAt(lt + 1);
    if (c === 47) {
      // </name>
      const gt = s.indexOf('>', lt);
      if (gt < 0 || depth === 0) xGiveUp();
      let e = gt;
      while (e > lt + 2 && xIsSpace(s.charCodeAt(e - 1))) e--;
      const qn = top.nodeName;
      if (e - lt - 2 !== qn.length || !s.startsWith(qn, lt + 2)) xGiveUp();
      const mine = declared.pop();
      if (mine)
        for (const p of mine) {
          const l = prefixes.get(p);
          l.pop();
          if (!l.length) prefixes.delete(p);
        }
      const closed = top;
      top = top.parentNode;
      if (stream && stream.close(closed, depth)) xDetachLast(top, closed);
      depth--;
      pos = gt + 1;
      continue;
    }
    if (c === 33) {
      if (s.startsWith('<!--', lt)) {
        pos = xComment(s, lt);
        continue;
      }
      if (depth > 0 && s.startsWith('<![CDATA[', lt)) {
        const end = s.indexOf(']]>', lt + 9);
        if (end < 0) xGiveUp();
        const raw = s.slice(lt + 9, end);
        xAddText(top, raw.indexOf('\r') >= 0 ? raw.replace(/\r\n?/g, '\n') : raw);
        pos = end + 3;
        continue;
      }
      xGiveUp();
    }
    if (c === 63) {
      const end = s.indexOf('?>', lt + 2);
      if (end < 0) xGiveUp();
      xCheckProcessingInstruction(s, lt, end);
      pos = end + 2;
      continue;
    }
    // <name attr="value" ...> or <name .../>
    if (stream) {
      const end = stream.element(s, lt, top);
      if (end > 0) {
        pos = end;
        continue;
      }
    }
    if (depth === 0 && rootSeen) xGiveUp();
    let k = lt + 1;
    for (;;) {
      const ch = s.charCodeAt(k);
      if (k >= n) xGiveUp();
      if (xIsSpace(ch) || ch === 47 || ch === 62) break;
      k++;
    }
    const qname = s.slice(lt + 1, k);
    xNameOk(names, qname);
    let attrs = null;
    let mine = null;
    let selfClosing = false;
    for (;;) {
      const before = k;
      while (k < n && xIsSpace(s.charCodeAt(k))) k++;
      if (k >= n) xGiveUp();
      const ch = s.charCodeAt(k);
      if (ch === 62) {
        k++;
        break;
      }
      if (ch === 47) {
        if (s.charCodeAt(k + 1) !== 62) xGiveUp();
        selfClosing = true;
        k += 2;
        break;
      }
      if (k === before) xGiveUp();
      const a0 = k;
      while (k < n) {
        const d = s.charCodeAt(k);
        if (d === 61 || xIsSpace(d) || d === 62 || d === 47) break;
        k++;
      }
      const aname = s.slice(a0, k);
      xNameOk(names, aname);
      while (k < n && xIsSpace(s.charCodeAt(k))) k++;
      if (s.charCodeAt(k) !== 61) xGiveUp();
      k++;
      while (k < n && xIsSpace(s.charCodeAt(k))) k++;
      const q = s.charCodeAt(k);
      if (q !== 34 && q !== 39) xGiveUp();
      const close = s.indexOf(q === 34 ? '"' : "'", k + 1);
      if (close < 0) xGiveUp();
      const value = xAttrValue(s.slice(k + 1, close));
      k = close + 1;
      if (!attrs) attrs = [];
      for (let i = 0; i < attrs.length; i += 2) if (attrs[i] === aname) xGiveUp();
      attrs.push(aname, value);
      if (aname.startsWith('xmlns:')) {
        const p = aname.slice(6);
        if (p === 'xml' || p === 'xmlns' || value === '') xGiveUp();
        (mine || (mine = [])).push(p);
      } else if (
        aname === 'xmlns' &&
        (value === 'http://www.w3.org/XML/1998/namespace' || value === 'http://www.w3.org/2000/xmlns/')
      ) {
        xGiveUp();
      }
    }
    if (mine) {
      for (const p of mine) {
        const l = prefixes.get(p);
        if (l) l.push(depth);
        else prefixes.set(p, [depth]);
      }
    }
    const colon = qname.indexOf(':');
    if (colon >= 0 && !prefixes.has(qname.slice(0, colon))) xGiveUp();
    if (attrs) {
      let locals = null;
      for (let i = 0; i < attrs.length; i += 2) {
        const aname = attrs[i];
        const ac = aname.indexOf(':');
        if (ac < 0) continue;
        const p = aname.slice(0, ac);
        if (p !== 'xmlns' && !prefixes.has(p)) xGiveUp();
        // Two prefixes may name one namespace: such a pair is left to the parser.
        if (p !== 'xmlns') {
          const local = aname.slice(ac + 1);
          if (!locals) locals = new Set();
          if (locals.has(local)) xGiveUp();
          locals.add(local);
        }
      }
    }
    const local = colon >= 0 ? qname.slice(colon + 1) : qname;
    const lower = local.toLowerCase();
    // The readers refuse a document holding a parser's error element.
    if (lower === 'parsererror') xGiveUp();
    const el = new XElement(qname, local, lower, top, attrs);
    xAppend(top, el);
    if (depth === 0) rootSeen = true;
    if (stream) stream.open(el, lower, depth + 1);
    if (selfClosing) {
      if (mine)
        for (const p of mine) {
          const l = prefixes.get(p);
          l.pop();
          if (!l.length) prefixes.delete(p);
        }
      if (stream && stream.close(el, depth + 1)) xDetachLast(top, el);
    } else {
      declared.push(mine);
      top = el;
      depth++;
    }
    pos = k;
  }
  this.pos = n;
  if (depth !== 0 || !rootSeen) xGiveUp();
  return doc;
};

// The element just closed taken out of its parent again (it is its last child).
function xDetachLast(parent, el) {
  const prev = el.previousSibling;
  parent.lastChild = prev;
  if (prev) prev.nextSibling = null;
  else parent.firstChild = null;
  el.previousSibling = null;
  el.parentNode = null;
}

// What a stream throws to have the text scanned again without it.
export const XML_STREAM_STOP = {};

// A light document for a text it can read, or null. With a stream, the
// document lacks what the stream read or took out.
export function scanXml(text, stream) {
  const body = stripBom(text);
  try {
    if (stream) {
      try {
        stream.begin(body);
        return new XmlScan(body, stream).run(Infinity);
      } catch (e) {
        if (e !== XML_STREAM_STOP) throw e;
        stream.reset();
      }
    }
    return new XmlScan(body, null).run(Infinity);
  } catch (e) {
    if (e !== X_GIVE_UP) throw e;
    // What the stream read before is no part of the parser's reading.
    if (stream) stream.reset();
    return null;
  }
}

// Characters scanned between two calls of the caller's pause (some ms).
export const XML_SLICE_CHARS = 65536;

// scanXml in slices of about `chars` characters, `pause()` called between
// them: the scan goes on once what it returns (nothing, or a promise) has
// settled, so that a long text need not hold the page in one task.
export async function scanXmlInSlices(text, stream, pause, chars = XML_SLICE_CHARS) {
  const body = stripBom(text);
  const sliced = async (scan) => {
    for (;;) {
      const doc = scan.run(scan.pos + chars);
      if (doc) return doc;
      await pause();
    }
  };
  try {
    if (stream) {
      try {
        stream.begin(body);
        return await sliced(new XmlScan(body, stream));
      } catch (e) {
        if (e !== XML_STREAM_STOP) throw e;
        stream.reset();
      }
    }
    return await sliced(new XmlScan(body, null));
  } catch (e) {
    if (e !== X_GIVE_UP) throw e;
    // What the stream read before is no part of the parser's reading.
    if (stream) stream.reset();
    return null;
  }
}
