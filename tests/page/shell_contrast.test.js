'use strict';
// Every text the page's windows, bars and panels draw reads at 4.5:1 or more
// against what lies under it, in both themes. The check runs over the style
// sheets themselves: each rule that gives text a colour from the theme is
// taken against its own background, its halo, or else every surface a window
// paints, with the rule's own opacity applied.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const UI = path.join(__dirname, '..', '..', 'ui');
const MIN = 4.5;

function cssFiles(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    if (e.name === 'lib') continue;
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...cssFiles(p));
    else if (e.name.endsWith('.css')) out.push(p);
  }
  return out;
}

const THEME = fs.readFileSync(path.join(UI, 'theme.css'), 'utf8');
const blockOf = (sel) => {
  const i = THEME.indexOf(sel + ' {');
  return THEME.slice(i, THEME.indexOf('\n}', i));
};
const varsOf = (text) =>
  Object.fromEntries([...text.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
const LIGHT = varsOf(blockOf(':root'));
const THEMES = { light: LIGHT, dark: { ...LIGHT, ...varsOf(blockOf('[data-theme="dark"]')) } };

function resolve(vars, value, depth = 0) {
  const m = /^var\((--[\w-]+)(?:,\s*([^)]+))?\)$/.exec(String(value).trim());
  if (!m) return String(value).trim();
  assert.ok(depth < 10, 'variable loop at ' + value);
  const v = vars[m[1]] !== undefined ? vars[m[1]] : m[2];
  // A colour set per element (a route's own colour) is not the theme's.
  return v === undefined ? null : resolve(vars, v, depth + 1);
}

function rgba(text) {
  if (text === null) return null;
  const s = String(text).trim();
  let m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(s);
  if (m) {
    const h = m[1].length === 3 ? m[1].replace(/./g, '$&$&') : m[1];
    const n = parseInt(h, 16);
    return [n >> 16, (n >> 8) & 255, n & 255, 1];
  }
  m = /^rgba?\(([^)]+)\)$/.exec(s);
  if (m) {
    const p = m[1].split(',').map((x) => Number(x.trim()));
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  }
  return null;
}

const over = (top, under, alpha = top[3]) => [0, 1, 2].map((i) => top[i] * alpha + under[i] * (1 - alpha)).concat(1);
function luminance([r, g, b]) {
  const f = (c) => {
    const x = c / 255;
    return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
}
function ratio(a, b) {
  const x = luminance(a);
  const y = luminance(b);
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

// The surfaces windows, bars, tiles, tabs and fields are painted with: text
// without a background of its own may stand on any of them.
const SURFACES = [
  '--background',
  '--surface',
  '--surface-top',
  '--surface-tab',
  '--surface-variant',
  '--surface-overlay',
  '--bar-bg',
  '--tile-bg',
  '--plain-btn',
  '--input-bg',
  '--modal-bg',
  '--widget-bg',
];
// Placeholders, switched-off controls and icons are not text to read.
const EXEMPT = /placeholder|disabled|\.off\b|\.ovo-dot|\.ov-ico\b|\.ov-icon-btn\b|\.ovd-grip/;

function rules() {
  const out = [];
  for (const file of cssFiles(UI)) {
    const text = fs.readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
    for (const m of text.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      const decl = {};
      for (const d of m[2].split(';')) {
        const i = d.indexOf(':');
        if (i > 0)
          decl[d.slice(0, i).trim()] = d
            .slice(i + 1)
            .trim()
            .replace(/\s*!important$/, '');
      }
      out.push({ where: path.relative(UI, file) + ' ' + m[1].trim(), selector: m[1].trim(), decl });
    }
  }
  return out;
}

// A solid colour for a background value, laid over the theme's surface.
function solid(vars, value) {
  const c = rgba(resolve(vars, value));
  if (!c) return null;
  return c[3] < 1 ? over(c, rgba(resolve(vars, 'var(--surface)'))) : c;
}

function failures(themeName) {
  const vars = THEMES[themeName];
  const bad = [];
  for (const r of rules()) {
    const colour = r.decl.color;
    // Ink over the map (markers, their glyphs) keeps to its halo and its marker's colour.
    if (!colour || !/^var\(--/.test(colour) || /^var\(--map-/.test(colour) || EXEMPT.test(r.selector)) continue;
    const ink = rgba(resolve(vars, colour));
    if (!ink) continue;
    const bgValue = r.decl.background || r.decl['background-color'];
    const halo = /var\((--[\w-]+)\)/.exec(r.decl['text-shadow'] || '');
    const opacity = r.decl.opacity !== undefined && /^[\d.]+$/.test(r.decl.opacity) ? Number(r.decl.opacity) : 1;
    // Shown only on hover (another rule), or on a colour of its own set per element.
    if (
      opacity === 0 ||
      (bgValue && !/^var\(--[\w-]+\)$/.test(bgValue) && bgValue !== 'none' && bgValue !== 'transparent')
    )
      continue;
    let unders;
    if (bgValue && /^var\(--[\w-]+\)$/.test(bgValue)) unders = [bgValue];
    else if (halo) unders = ['var(' + halo[1] + ')'];
    else unders = SURFACES.map((s) => 'var(' + s + ')');
    for (const u of unders) {
      const under = solid(vars, u);
      if (!under) continue;
      const seen = over(ink, under, ink[3] * opacity);
      const k = ratio(seen, under);
      if (k < MIN) bad.push(r.where + ': ' + colour + ' on ' + u + ' ' + k.toFixed(2));
    }
  }
  return bad;
}

test('every text colour reads at 4.5:1 against what lies under it, in both themes', () => {
  for (const theme of Object.keys(THEMES)) assert.deepEqual(failures(theme), [], theme);
});

test('the contrast check sees a faint text, a text under a faint opacity and a dark-on-dark pair', () => {
  const vars = { ...THEMES.light, '--bg-x': '#D5DAE0', '--ink-x': '#6F7782' };
  const k = ratio(rgba(resolve(vars, 'var(--ink-x)')), rgba(resolve(vars, 'var(--bg-x)')));
  assert.ok(k < MIN, 'the old muted grey on a tab fails: ' + k.toFixed(2));
  const faded = over(rgba('#111111'), rgba('#EFF2F5'), 0.3);
  assert.ok(ratio(faded, rgba('#EFF2F5')) < MIN, 'dark ink at 30 % opacity fails');
  assert.ok(ratio(rgba('#888888'), rgba('#2B2E2C')) < MIN, 'the old dark muted grey on a tile fails');
});
