'use strict';
// The vector-maps section of the layers window on happy-dom: rows of the
// local maps (names escaped, the overview last), the settings of the active
// map with their hints, the stored switches, no rebuild of unchanged markup,
// and the rule that a click following its own pointer up runs once.
const test = require('node:test');
const assert = require('node:assert');
const { modulePage } = require('./lib/page-modules');

test('the vector-maps section', async (t) => {
  // A page of its own with the head's icons.
  const page = await modulePage(['ui/ov-icons.js'], {
    html: '<div id="modal-layers" class="modal-overlay"><div id="ovmaps-layers"></div></div><div id="statusbar"><span id="app-version-label"></span></div>',
  });
  const { window } = page;
  const handlers = {};
  const view = await page.import('ui/raster/map-view.js');
  view.setMapForTests({
    on: (ev, fn) => (handlers[ev] = fn),
    hasLayer: () => true,
    getCenter: () => ({ lat: 0, lng: 0 }),
    getZoom: () => 3,
  });
  const vm = (await page.import('ui/orvanta-maps.js')).default;
  // The base layer the vector maps read is the map layers' own.
  const layers = await page.import('ui/raster/map-layers.js');
  const el = window.document.getElementById('ovmaps-layers');
  const st = vm._state;

  await t.test('no local maps: the note and the switch', () => {
    vm.renderLayerSection();
    assert.match(el.textContent, /Автопереключение карт областей/);
    assert.match(el.textContent, /Нет скачанных областей\. Векторные карты работают без интернета\./);
    const box = el.querySelector('input[data-ovm="autoswitch"]');
    assert.strictEqual(box.checked, true, 'on unless stored "false"');
    box.checked = false;
    box.dispatchEvent(new window.Event('change', { bubbles: true }));
    assert.strictEqual(window.localStorage.getItem('ovd-ovmaps-autoswitch'), 'false');
  });

  await t.test('rows: names escaped, sizes with relief, overview last, broken files left out', () => {
    st.local = [
      { id: 'russia-overview', size: 1024 * 1024 },
      {
        id: 'evil',
        name: '<img src=x onerror="window.__pwned=1">',
        size: 2 * 1024 * 1024,
        dem: { size: 1024 * 1024 },
        slope: null,
      },
      { id: 'broken', name: 'Сломанная', size: 5, error: 'файл не открывается' },
    ];
    vm.renderLayerSection();
    const rows = [...el.querySelectorAll('.base-layer')];
    assert.deepStrictEqual(
      rows.map((r) => r.dataset.layer),
      ['ovmap:evil', 'ovmap:russia-overview']
    );
    assert.strictEqual(el.querySelector('.base-layer img'), null);
    assert.strictEqual(rows[0].querySelector('.ovm-name').textContent, '<img src=x onerror="window.__pwned=1">');
    assert.strictEqual(rows[0].querySelector('.ovm-size').textContent, '3 МБ · рельеф');
    assert.strictEqual(rows[1].querySelector('.ovm-name').textContent, 'Обзорная карта России');
    assert.ok(!/Нет скачанных областей/.test(el.textContent));
    const same = el.querySelector('.base-layer');
    vm.renderLayerSection();
    assert.strictEqual(el.querySelector('.base-layer'), same, 'unchanged markup is not rebuilt');
  });

  await t.test('settings of the active map, hints by theme and relief files', () => {
    const restyles = [];
    st.local = [{ id: 'flat', name: 'Равнина', size: 10 }];
    st.activeLayer = { id: 'flat', reloadStyle: (theme) => restyles.push(theme || 'current'), glMap: () => null };
    layers.setCurrentBaseLayerName('ovmap:flat');
    window.localStorage.setItem('ovd-ovmaps-theme:flat', 'normal');
    vm.renderLayerSection();
    assert.ok(el.querySelector('.base-layer.active[data-layer="ovmap:flat"]'));
    assert.strictEqual(el.querySelector('.ovm-sum').textContent, 'тема «Базовая» · рельеф · значки: все');
    assert.strictEqual(
      el.querySelector('.ovm-hint').textContent,
      'Отмывка, крутизна и горизонтали рисуются в темах «Топо» и «Офф».'
    );
    const slope = el.querySelector('input[data-ovm="relief-slope"]');
    assert.strictEqual(slope.disabled, true);
    assert.strictEqual(slope.closest('label').title, 'У этой области нет файла крутизны');
    assert.strictEqual(el.querySelector('input[data-ovm="strength"]').disabled, true, 'no relief file, no shading');

    // A pointer up on "Топо" runs it; the click that follows is dropped.
    const topo = el.querySelector('[data-act="theme:topo"]');
    topo.dispatchEvent(new window.PointerEvent('pointerdown', { bubbles: true, button: 0 }));
    topo.dispatchEvent(new window.PointerEvent('pointerup', { bubbles: true, button: 0 }));
    topo.dispatchEvent(new window.MouseEvent('click', { bubbles: true, detail: 1 }));
    assert.deepStrictEqual(restyles, ['topo']);
    assert.strictEqual(window.localStorage.getItem('ovd-ovmaps-theme:flat'), 'topo');
    assert.strictEqual(window.localStorage.getItem('ovd-ovmaps-theme'), 'topo');
    assert.strictEqual(st.applyingTheme, 'flat');
    assert.match(el.textContent, /Применяю тему…/);
    assert.strictEqual(
      el.querySelector('.ovm-hint').textContent,
      'У этой области нет файлов рельефа — горизонтали только из самой карты.'
    );
    assert.strictEqual(el.querySelector('.ovm-seg.on').textContent, 'Топо');
    // A keyboard click always runs.
    el.querySelector('[data-act="theme:offroad"]').dispatchEvent(
      new window.MouseEvent('click', { bubbles: true, detail: 0 })
    );
    assert.deepStrictEqual(restyles, ['topo', 'offroad']);

    const relief = el.querySelector('input[data-ovm="relief-on"]');
    relief.checked = false;
    relief.dispatchEvent(new window.Event('change', { bubbles: true }));
    assert.strictEqual(JSON.parse(window.localStorage.getItem('ovd-ovmaps-relief')).on, false);
    assert.strictEqual(el.querySelector('input[data-ovm="relief-contours"]').disabled, true);
    assert.strictEqual(el.querySelector('.ovm-sum').textContent, 'тема «Офф» · без рельефа · значки: все');
    assert.deepStrictEqual(restyles, ['topo', 'offroad', 'current']);
  });
});
