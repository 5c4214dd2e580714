'use strict';
// Tile batches into a writer session (offline_writer_put, 64 tiles of 64 KiB
// a batch, as the page packs them) in MiB/s, against writing the same bytes
// to a plain file through the host's file API in the same run.
const { startBenchApp: startApp, verdict } = require('../../bench/lib/verdict');

(async () => {
  const app = await startApp();
  try {
    const r = await app.script(
      `
      const dir = arguments[0];
      const TILES = 64, TILE = 64 * 1024, BATCHES = 24;
      const batch = (n) => {
        const buf = new ArrayBuffer(TILES * (16 + TILE));
        const dv = new DataView(buf);
        for (let i = 0; i < TILES; i++) {
          const o = i * (16 + TILE);
          dv.setInt32(o, n * TILES + i, true); dv.setInt32(o + 4, 7, true); dv.setInt32(o + 8, 14, true);
          dv.setUint32(o + 12, TILE, true);
          const img = new Uint8Array(buf, o + 16, TILE); img[0] = 0x89; img[1] = 0x50; img[2] = n & 255; img[3] = i;
        }
        return new Uint8Array(buf);
      };
      const batches = Array.from({ length: BATCHES }, (_, n) => batch(n));
      const h = await ovdHost.invoke('offline_writer_open', { path: dir + '/bench.sqlitedb', format: 'osmand', zMin: 14, zMax: 14 });
      let t0 = performance.now();
      for (const b of batches) await ovdHost.invoke('offline_writer_put', b, { headers: { 'x-ov-writer': String(h) } });
      const put = (performance.now() - t0) / 1000;
      const kept = await ovdHost.invoke('offline_writer_close', { handle: h, keep: false });
      t0 = performance.now();
      for (let i = 0; i < BATCHES; i++) await ovdHost.fs.writeFile(dir + '/bench-' + (i % 2) + '.bin', batches[i]);
      const plain = (performance.now() - t0) / 1000;
      return { mib: BATCHES * batches[0].byteLength / (1 << 20), put, plain, kept };`,
      app.documents
    );
    const putMiBs = r.mib / r.put;
    const plainMiBs = r.mib / r.plain;
    console.log(
      `writer batches: ${putMiBs.toFixed(1)} MiB/s (${r.kept} tiles); plain file writes ${plainMiBs.toFixed(1)} MiB/s; ratio ${(putMiBs / plainMiBs).toFixed(2)}`
    );
    verdict('offline writer batches against plain file writes', putMiBs / plainMiBs, null);
  } finally {
    await app.stop();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
