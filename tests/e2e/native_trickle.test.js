'use strict';
// Every download of the native side against a server that sends its headers
// and then one byte a second: the update check and package, the map
// catalogue, a region map, the style pack and the speech model each end by
// the transfer rule's low-speed cut-off (a few seconds in a test build), and
// the reply the page shows is Russian, curl's English kept in the log.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startApp, STAND_IN } = require('./lib/harness');
const { appImageProgram } = require('./lib/appimage');

const KEYS = process.env.OVD_TEST_KEYS;

async function setState(patch) {
  const r = await fetch(STAND_IN + '/__state', { method: 'POST', body: JSON.stringify(patch) });
  assert.equal(r.status, 200);
  return r.json();
}

// Russian, and no English word in it (an HTTP status is no word).
const russian = (text) => /[А-Яа-яЁё]/.test(text) && !/\b(?!HTTP\b)[A-Za-z]{3,}\b/.test(text);

test(
  'native downloads against a trickling server end and say why in Russian',
  { skip: !KEYS && 'the build made no test keys' },
  async (t) => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-e2e-trickle-'));
    // Marked as an AppImage, so that the update can be installed.
    const { program, appimage } = appImageProgram(work);
    const pkg = Buffer.alloc(4096, 7);
    fs.writeFileSync(path.join(work, 'pkg'), pkg);
    execFileSync(
      'minisign',
      ['-S', '-s', path.join(KEYS, 'update.key'), '-m', path.join(work, 'pkg'), '-t', 'orvanta-desktop 0.9.50'],
      { stdio: 'ignore' }
    );
    const signature = fs.readFileSync(path.join(work, 'pkg.minisig'), 'utf8');
    const region = path.join(work, 'region.mbtiles');
    fs.writeFileSync(region, Buffer.alloc(64 * 1024, 1));
    await setState({
      faultAnswers: {},
      update: {
        version: '0.9.50',
        notes: 'Новые карты',
        pub_date: '2026-12-01T10:00:00Z',
        platforms: { 'linux-x86_64-appimage': { path: '/pkg/trickle.AppImage', signature } },
      },
      updatePackage: { path: '/pkg/trickle.AppImage', base64: pkg.toString('base64') },
      vectorMaps: [{ id: 'trk', name: 'Медленная обл.', path: region }],
      stylePack: null,
    });
    const app = await startApp({ binary: program, env: { APPIMAGE: appimage } });
    t.after(async () => {
      await app.stop();
      await setState({ faultAnswers: {}, update: null, updatePackage: null, vectorMaps: [], stylePack: null });
      fs.rmSync(work, { recursive: true, force: true });
    });
    // The update's id, from a check made while the update server was well.
    const offer = await app.invoke('check_app_update');
    assert.equal(offer.ok, true, offer.e);

    const rows = [
      // road, the path that trickles, the call, what its reply must say
      ['update check', '/api/updates/latest.json', 'check_app_update', null, /^Сервер обновлений недоступен: /],
      [
        'update package',
        '/pkg/trickle.AppImage',
        'install_app_update',
        { rid: offer.v.rid },
        /^Загрузка обновления прервана: /,
      ],
      [
        'region download',
        '/maps/v1/trk-v1.mbtiles',
        'ovmaps_download',
        { id: 'trk' },
        /^связь оборвалась: \d+ из 65536 байт$/,
      ],
      ['vector catalogue', '/maps/v1/maps.json', 'ovmaps_catalog', null, /^нет связи с сервером карт: /],
      ['style pack', '/maps/v1/style/manifest.json', 'ovmaps_stylepack_check', null, /^нет связи с сервером стиля: /],
      ['speech model', '/models/ggml-base-q5_1.bin', 'voice_download_model', null, /^обрыв загрузки: /],
    ];
    const table = [];
    // The page read the catalogue at its start: without that copy the
    // catalogue's own failure is the reply (with it, the copy would be).
    const cached = path.join(app.documents, 'Orvanta/maps/vector/catalog.json');
    for (const [road, where, command, args, want] of rows) {
      if (command === 'ovmaps_catalog') fs.rmSync(cached, { force: true });
      // The length a region's catalogue entry gives, so that only the speed is wrong.
      await setState({ faultAnswers: { [where]: { fault: 'trickle', length: 65536 } }, faultHits: {} });
      const t0 = Date.now();
      const r = await app.invoke(command, args);
      const took = (Date.now() - t0) / 1000;
      const hits = (await setState({})).faultHits[where] || 0;
      table.push({ road, seconds: took.toFixed(1), hits, reply: r.ok ? JSON.stringify(r.v) : r.e });
      assert.equal(r.ok, false, `${road}: ${JSON.stringify(r).slice(0, 200)}`);
      assert.ok(hits > 0, `${road}: the trickling path was asked`);
      assert.match(r.e, want, road);
      assert.ok(russian(r.e), `${road}: ${r.e}`);
    }
    await setState({ faultAnswers: {} });
    console.table(table);
    // Healed, the catalogue comes again.
    const cat = await app.invoke('ovmaps_catalog');
    assert.equal(cat.ok, true, cat.e);
    assert.equal(cat.v.fromCache, false);
  }
);
