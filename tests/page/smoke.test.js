'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

test('the page names the program version', () => {
  const html = fs.readFileSync(path.join(__dirname, '../../ui/index.html'), 'utf8');
  assert.match(html, /0\.9\.44/);
});
