'use strict';
const test = require('node:test');
test('placeholder until the harness lands', () => {});
