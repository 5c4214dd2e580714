'use strict';
// The notice column over the map: the toast and the lasting notices one
// under another, by priority, each lasting one dismissible.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Window } = require('happy-dom');

const notices = () => import(path.join(__dirname, '..', '..', 'ui/shell/notices.js'));

test('the column shows the notices of the highest priority, the newest first among equals', async () => {
  const { shownNotices } = await notices();
  const n = (id, priority, seq, dismissed = false) => ({ id, priority, seq, dismissed });
  const rows = [
    ['none', [], 2, []],
    ['one', [n('a', 0, 1)], 2, ['a']],
    ['by priority', [n('low', 0, 3), n('high', 2, 1)], 2, ['high', 'low']],
    ['equals: newest first', [n('old', 1, 1), n('new', 1, 2)], 2, ['new', 'old']],
    ['more than room: the lowest wait', [n('a', 0, 1), n('b', 1, 2), n('c', 2, 3)], 2, ['c', 'b']],
    ['a dismissed one gives its place', [n('a', 0, 1), n('b', 1, 2, true), n('c', 2, 3)], 2, ['c', 'a']],
  ];
  for (const [name, list, max, want] of rows) assert.deepEqual(shownNotices(list, max), want, name);
});

test("lasting notices stand in the toast's column, replace their own text, dismiss and come back once their cause returns", async () => {
  const m = await notices();
  const w = new Window();
  const doc = w.document;
  doc.body.innerHTML = '<div id="toast" style="display:none"></div>';
  const area = m.noticeArea(doc);
  assert.equal(doc.getElementById('toast').parentNode, area, 'the toast is moved into the column');

  m.showNotice('tiles', 'Карта «A» не загружается', { priority: 1 }, doc);
  m.showNotice('tiles', 'Карта «B» не загружается', { priority: 1 }, doc);
  assert.equal(area.querySelectorAll('.ovd-notice').length, 1, 'one element per notice');
  assert.equal(doc.getElementById('tiles').textContent, 'Карта «B» не загружается');
  assert.equal(m.noticeShown('tiles'), true);

  m.showNotice('other', 'Второе', {}, doc);
  const shown = [...area.querySelectorAll('.ovd-notice')]
    .filter((e) => !e.hidden)
    .sort((a, b) => a.style.order - b.style.order);
  assert.deepEqual(
    shown.map((e) => e.id),
    ['tiles', 'other'],
    'stacked by priority, below the toast'
  );

  doc.querySelector('#tiles .ovd-notice-close').click();
  assert.equal(m.noticeShown('tiles'), false, 'dismissed');
  m.showNotice('tiles', 'Карта «B» не загружается', { priority: 1 }, doc);
  assert.equal(m.noticeShown('tiles'), false, 'a dismissed notice stays away while its cause lasts');
  m.hideNotice('tiles', doc);
  assert.equal(doc.getElementById('tiles'), null, 'gone with its cause');
  m.showNotice('tiles', 'Карта «B» не загружается', { priority: 1 }, doc);
  assert.equal(m.noticeShown('tiles'), true, 'the cause came back: shown again');
  m.hideNotice('tiles', doc);
  m.hideNotice('other', doc);
  await w.happyDOM.close();
});
