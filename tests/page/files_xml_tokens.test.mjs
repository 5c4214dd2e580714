// The light XML reader on its own: the tree it makes against the one a
// strict DOM parser makes of the same text, the texts it gives up on, and
// the stream that reads parts of a document while the text is scanned.
import test from 'node:test';
import assert from 'node:assert';
import support from './lib/files_support.js';

const { importFiles, StrictDOMParser } = support;
const X = await importFiles(['ui/files/xml-tokens.js']);

// A tree as plain data: an element as [name, local name, [attribute name,
// value]…, children], adjacent texts (and CDATA) as one string; comments
// and processing instructions are no part of the text.
function shape(node, kids) {
  const out = [];
  for (const c of kids(node)) {
    if (c.nodeType === 1) out.push(shapeOf(c, kids));
    else if (c.nodeType === 3 || c.nodeType === 4) {
      if (typeof out[out.length - 1] === 'string') out[out.length - 1] += c.data;
      else out.push(c.data);
    }
  }
  return out;
}
function shapeOf(el, kids) {
  const attrs = [];
  if (el.attributes)
    for (let i = 0; i < el.attributes.length; i++) attrs.push([el.attributes[i].name, el.attributes[i].value]);
  else if (el.attrs) for (let i = 0; i < el.attrs.length; i += 2) attrs.push([el.attrs[i], el.attrs[i + 1]]);
  return [el.nodeName, el.localName, attrs, shape(el, kids)];
}
function domKids(el) {
  return Array.from(el.childNodes);
}
function lightKids(el) {
  if (el.text !== null) return [{ nodeType: 3, data: el.text }];
  const out = [];
  for (let c = el.firstChild; c; c = c.nextSibling) out.push(c);
  return out;
}
const viaDom = (text) =>
  shapeOf(new StrictDOMParser().parseFromString(text, 'application/xml').documentElement, domKids);
const viaScan = (text) => {
  const doc = X.scanXml(text);
  return doc && shapeOf(doc.documentElement, lightKids);
};

const TAKEN = [
  ['nested and empty elements', '<a><b x="1"/><c><d>t</d><e></e></c></a>'],
  ['references in text and attributes', '<a q="&lt;&amp;&#65;&#x42;&quot;">x &amp; y &#1046; &apos;z&apos; &gt;</a>'],
  ['attribute values: line ends and tabs become spaces', '<a v="1\r\n2\t3\n4"/>'],
  ['line ends in text and in CDATA', '<a>1\r\n2\r3<![CDATA[4\r\n<5>&]]></a>'],
  [
    'comments and processing instructions between texts',
    '<?xml version="1.0"?><!-- h --><a>x<!-- c -->y<?p d?>z</a><!-- t -->',
  ],
  [
    'prefixes declared where they are used and the xml prefix',
    '<a xmlns="urn:a" xml:lang="ru"><p:b xmlns:p="urn:p" p:c="1"><p:d/></p:b></a>',
  ],
  ['mixed content keeps white space', '<a>\n  <b>x</b> <c>y</c>\n</a>'],
  ['white space in tags and single quotes', "<a  x = 'y' ><b\n/></a >"],
  [
    'a byte-order mark and a declaration with encoding and standalone',
    '\uFEFF<?xml version="1.0" encoding="windows-1251" standalone="no"?><a/>',
  ],
];

const HANDED_ON = [
  ['document type', '<!DOCTYPE a><a/>'],
  ['unknown entity', '<a>&nbsp;</a>'],
  ['char ref to a forbidden character', '<a>&#1;</a>'],
  ['undeclared prefix', '<a><x:b/></a>'],
  ['a prefix used outside its element', '<a><b xmlns:p="u"/><p:c/></a>'],
  ['two prefixes of one attribute name', '<a xmlns:p="u" xmlns:q="u" p:x="1" q:x="2"/>'],
  ['mismatched end tag', '<a><b></a></b>'],
  ['unclosed element', '<a><b>'],
  ['two roots', '<a/><b/>'],
  ['text outside the root', '<a/>x'],
  ['duplicate attribute', '<a x="1" x="2"/>'],
  ['"<" in an attribute', '<a x="<"/>'],
  ['"]]>" in text', '<a>]]></a>'],
  ['"--" in a comment', '<a><!-- -- --></a>'],
  ['a declaration not at the start', ' <?xml version="1.0"?><a/>'],
  ['a processing instruction named xml', '<a><?xml x?></a>'],
  ['a control character', '<a>\u0001</a>'],
  ['a lone surrogate', '<a>\uD800</a>'],
  ['a name outside ASCII', '<а/>'],
  ['a parser error element', '<a><parsererror/></a>'],
  ['empty', ''],
];

test('the tree of a text it takes is the one a strict DOM parser makes', () => {
  for (const [what, text] of TAKEN) {
    const tree = viaScan(text);
    assert.ok(tree, `taken: ${what}`);
    assert.deepStrictEqual(tree, viaDom(text), what);
  }
  assert.deepStrictEqual(viaScan(TAKEN[1][1])[3], ["x & y Ж 'z' >"]);
  assert.deepStrictEqual(viaScan(TAKEN[2][1])[2], [['v', '1 2 3 4']]);
  const doc = X.scanXml(TAKEN[5][1]);
  const b = doc.documentElement.firstChild;
  assert.deepStrictEqual(
    [b.nodeName, b.localName, b.lower, b.getAttribute('p:c'), b.getAttribute('c'), b.parentNode.nodeName],
    ['p:b', 'b', 'b', '1', null, 'a']
  );
  assert.strictEqual(doc.documentElement.textContent, '');
  assert.strictEqual(X.scanXml(TAKEN[6][1]).documentElement.textContent, '\n  x y\n');
});

test('what it cannot tell well-formed it gives up on', () => {
  for (const [what, text] of HANDED_ON) assert.strictEqual(X.scanXml(text), null, what);
});

// A stream that reads every <p a="…"/> straight from the text, takes each
// <q> out once it closes and stops at a <stop>: what it saw, in order.
function recorder() {
  const seen = [];
  return {
    seen,
    begin(text) {
      seen.push(['begin', text.length]);
    },
    element(s, lt, parent) {
      const m = /^<p a="(\d+)"\/>/.exec(s.slice(lt, lt + 20));
      if (!m) return -1;
      seen.push(['p', m[1], parent.nodeName]);
      return lt + m[0].length;
    },
    open(el, lower, depth) {
      if (lower === 'stop') throw X.XML_STREAM_STOP;
      seen.push(['open', lower, depth]);
    },
    close(el, depth) {
      seen.push(['close', el.lower, depth]);
      return el.lower === 'q';
    },
    reset() {
      seen.push(['reset']);
    },
  };
}

test('a stream reads elements from the text and takes closed ones out of the tree', () => {
  const text = '<R><p a="1"/><q><p a="2"/>t</q><S>u<p a="3"/></S><P a="4"/></R>';
  const st = recorder();
  const doc = X.scanXml(text, st);
  assert.deepStrictEqual(st.seen, [
    ['begin', text.length],
    ['open', 'r', 1],
    ['p', '1', 'R'],
    ['open', 'q', 2],
    ['p', '2', 'q'],
    ['close', 'q', 2],
    ['open', 's', 2],
    ['p', '3', 'S'],
    ['close', 's', 2],
    ['open', 'p', 2],
    ['close', 'p', 2],
    ['close', 'r', 1],
  ]);
  // The <p>s read by the stream and the <q> it took out are no part of the tree.
  assert.deepStrictEqual(shapeOf(doc.documentElement, lightKids), [
    'R',
    'R',
    [],
    [
      ['S', 'S', [], ['u']],
      ['P', 'P', [['a', '4']], []],
    ],
  ]);
  // A stream that stops: reset, and the text read again into the whole tree.
  const stopped = recorder();
  const full = '<R><q/><stop><p a="5"/></stop></R>';
  const whole = X.scanXml(full, stopped);
  assert.deepStrictEqual(
    stopped.seen.map((e) => e[0]),
    ['begin', 'open', 'open', 'close', 'reset']
  );
  assert.deepStrictEqual(shapeOf(whole.documentElement, lightKids), viaDom(full));
  // A text it gives up on gives null with a stream too.
  assert.strictEqual(X.scanXml('<R><p a="1"/>', recorder()), null);
});

function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}
const PIECES = [
  '<',
  '>',
  '/',
  '"',
  "'",
  '=',
  '&',
  '&amp;',
  '&#65;',
  '&#0;',
  '\r\n',
  '\t',
  ' ',
  ':',
  'x:',
  'p:',
  '<![CDATA[',
  ']]>',
  '<!--',
  '-->',
  '<?p?>',
  '<b>',
  '</b>',
  '<c/>',
  'xmlns:x="u"',
  '\u0001',
  'é',
];

test('mutated documents it takes are read as the strict parser reads them', () => {
  // (xmldom takes white space around "=" for a broken attribute after a
  // CDATA section holding "<": the seed keeps them in the other order.)
  const seed =
    '<r xmlns:p="urn:p">' +
    TAKEN.slice(0, 8)
      .reverse()
      .map((t) => t[1].replace(/^<\?xml[^>]*\?>/, ''))
      .join('') +
    '</r>';
  assert.deepStrictEqual(viaScan(seed), viaDom(seed));
  const r = rng(20261217);
  let taken = 0;
  for (let round = 0; round < 800; round++) {
    let s = seed;
    for (let i = 0, n = 1 + Math.floor(r() * 2); i < n; i++) {
      const at = Math.floor(r() * (s.length + 1));
      if (r() < 0.5) s = s.slice(0, at) + PIECES[Math.floor(r() * PIECES.length)] + s.slice(at);
      else s = s.slice(0, at) + s.slice(at + 1 + Math.floor(r() * 6));
    }
    const tree = viaScan(s);
    if (!tree) continue;
    taken++;
    assert.deepStrictEqual(tree, viaDom(s), `round ${round}: ${JSON.stringify(s)}`);
  }
  assert.ok(taken > 80, `taken ${taken}`);
});
