'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { headPage, modulePage, ROOT } = require('./lib/page-modules');

const MATERIAL = {
  folder: 'folder',
  edit: 'edit',
  lock: 'lock',
  eye: 'visibility',
  'eye-off': 'visibility_off',
  delete: 'delete',
  settings: 'settings',
  more: 'more_vert',
  layers: 'layers',
  add: 'add',
  open: 'folder_open',
  'my-location': 'my_location',
};

async function sprite() {
  const win = await headPage(['ui/ov-icons.js'], { html: '<p id="first"></p>' });
  return { win, svg: win.document.querySelector('#ov-icon-sprite svg') };
}

test('the sprite holds 67 symbols in the published order, each on the 24-unit grid', async () => {
  const { win, svg } = await sprite();
  const names = Array.from(win.OV_ICON_NAMES);
  assert.equal(names.length, 67);
  assert.equal(names[0], 'folder');
  assert.equal(names[66], 'battery');
  const symbols = Array.from(svg.querySelectorAll('symbol'));
  assert.deepEqual(
    symbols.map((s) => s.id),
    names.map((n) => 'ov-i-' + n)
  );
  for (const s of symbols) {
    assert.equal(s.getAttribute('viewBox'), '0 0 24 24', s.id);
    const paths = s.querySelectorAll('path');
    assert.ok(paths.length >= 1 && paths.length <= 3, s.id);
    for (const p of paths) {
      const fill = p.getAttribute('fill');
      const stroke = p.getAttribute('stroke');
      assert.ok(fill === 'currentColor' || stroke === 'currentColor', s.id + ' paints with the text colour');
    }
  }
  assert.equal(svg.getAttribute('aria-hidden'), 'true');
  assert.equal(win.document.body.firstElementChild.id, 'ov-icon-sprite');
});

test('the twelve filled Material symbols are the package drawings, the rest outline or mixed', async () => {
  const { svg } = await sprite();
  for (const [name, file] of Object.entries(MATERIAL)) {
    const src = fs.readFileSync(
      path.join(ROOT, 'node_modules/@material-design-icons/svg/filled', file + '.svg'),
      'utf8'
    );
    const want = Array.from(src.matchAll(/<path d="([^"]+)"/g)).map((m) => m[1]);
    const got = Array.from(svg.querySelectorAll('#ov-i-' + name + ' path')).map((p) => p.getAttribute('d'));
    assert.deepEqual(got, want, name);
  }
  const byName = (n) => Array.from(svg.querySelectorAll('#ov-i-' + n + ' path'));
  assert.equal(
    byName('track')[0].getAttribute('d'),
    'M4,12 a8,8 0 1,0 16,0 a8,8 0 1,0 -16,0 M9,12 a3,3 0 1,0 6,0 a3,3 0 1,0 -6,0'
  );
  assert.equal(byName('chevron-down')[0].getAttribute('d'), 'M6,9 l6,6 l6,-6');
  for (const n of ['add-wp', 'palette']) {
    const kinds = new Set(byName(n).map((p) => (p.getAttribute('stroke') ? 'stroke' : 'fill')));
    assert.deepEqual([...kinds].sort(), ['fill', 'stroke'], n);
  }
  assert.ok(byName('server').some((p) => p.getAttribute('stroke-width') === '2.6'));
  assert.ok(fs.existsSync(path.join(ROOT, 'ui/lib/material-icons/LICENSE')));
});

test('ovIcon builds references to known symbols only and escapes its class', async () => {
  // The class is escaped by the shell's escaper: its module runs on the page.
  const p = (await modulePage(['ui/shell/services.js', 'ui/ov-icons.js'])).window;
  assert.equal(
    p.ovIcon('folder'),
    '<svg class="ov-ico" aria-hidden="true" focusable="false"><use href="#ov-i-folder"></use></svg>'
  );
  assert.match(p.ovIcon('folder', 'ov-ico-t'), /class="ov-ico ov-ico-t"/);
  assert.match(p.ovIcon('folder', ''), /class="ov-ico"/);
  assert.match(p.ovIcon('folder', null), /class="ov-ico"/);
  assert.equal(p.ovIcon('no-such-icon'), '');
  assert.equal(p.ovIcon('folder"><script>'), '');
  assert.equal(p.ovIcon(undefined), '');
  const evil = p.ovIcon('lock', 'x" onload="alert(1)');
  assert.ok(!evil.includes('" onload="'));
  assert.match(evil, /class="ov-ico x&quot; onload=&quot;alert\(1\)"/);
});

test('the sprite is inserted once, also when the module loads again', async () => {
  const win = await headPage(['ui/ov-icons.js', 'ui/ov-icons.js'], { html: '<p></p>' });
  assert.equal(win.document.querySelectorAll('#ov-icon-sprite').length, 1);
});
