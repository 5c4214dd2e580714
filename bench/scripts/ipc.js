'use strict';
// IPC round trip in the real program: small JSON calls per second (16 in
// flight), 1 MiB upload and 1 MiB raw reply in MiB/s, each against the page
// scheme serving a static asset of similar size in the same run.
const { startApp } = require('../../tests/e2e/lib/harness');

(async () => {
  const app = await startApp();
  try {
    const r = await app.script(`
      const timeIt = async (n, fn) => { const t0 = performance.now(); await fn(n); return (performance.now() - t0) / 1000; };
      const inFlight = async (n, one) => { let next = 0; const worker = async () => { while (next < n) { next++; await one(); } };
        await Promise.all(Array.from({length: 16}, worker)); };
      const N = 3000;
      const small = await timeIt(N, (n) => inFlight(n, () => ovdHost.invoke('get_app_version')));
      const smallBase = await timeIt(N, (n) => inFlight(n, () => fetch('ovd://localhost/theme.css').then(r => r.arrayBuffer())));
      const MiB = 1 << 20, K = 40;
      const bytes = new Uint8Array(MiB); for (let i = 0; i < MiB; i++) bytes[i] = i & 255;
      const file = arguments[0] + '/bench.bin';
      const up = await timeIt(K, async (k) => { for (let i = 0; i < k; i++) await ovdHost.fs.writeFile(file, bytes); });
      const down = await timeIt(K, async (k) => { for (let i = 0; i < k; i++) await ovdHost.fs.readFile(file); });
      const asset = await fetch('ovd://localhost/lib/maplibre/maplibre-gl.js').then(r => r.arrayBuffer());
      const base = await timeIt(K, async (k) => { for (let i = 0; i < k; i++) await fetch('ovd://localhost/lib/maplibre/maplibre-gl.js').then(r => r.arrayBuffer()); });
      return { N, small, smallBase, K, up, down, base, assetMiB: asset.byteLength / MiB };`,
      app.documents);
    const callsPerS = r.N / r.small;
    const baseCallsPerS = r.N / r.smallBase;
    const upMiBs = r.K / r.up;
    const downMiBs = r.K / r.down;
    const baseMiBs = (r.K * r.assetMiB) / r.base;
    console.log(`small JSON call: ${callsPerS.toFixed(0)} calls/s (static asset fetch ${baseCallsPerS.toFixed(0)}/s, ratio ${(callsPerS / baseCallsPerS).toFixed(2)})`);
    console.log(`1 MiB upload: ${upMiBs.toFixed(1)} MiB/s (static asset ${baseMiBs.toFixed(1)} MiB/s, ratio ${(upMiBs / baseMiBs).toFixed(2)})`);
    console.log(`1 MiB raw reply: ${downMiBs.toFixed(1)} MiB/s (static asset ${baseMiBs.toFixed(1)} MiB/s, ratio ${(downMiBs / baseMiBs).toFixed(2)})`);
  } finally {
    await app.stop();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
