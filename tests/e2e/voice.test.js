'use strict';
// Voice input in the real program: the model downloaded from the stand-in,
// a recording from an ALSA device defined in the test home's asoundrc (a
// `file` plug-in playing a place name spoken by espeak-ng), and its
// recognition with the downloaded model.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, makeHome, oneProcessor, STAND_IN } = require('./lib/harness');
const { recordSpokenWord } = require('./lib/voice-device');

function recordPlaceName(home) {
  recordSpokenWord(home, 'Малиновка');
}

// The reply as the page's JSON text, so that member order survives the
// WebDriver transport (which does not keep it).
function invokeText(app, cmd, args) {
  return app.script(
    'return ovdHost.invoke(arguments[0], arguments[1]).then(v => JSON.stringify(v), e => "error: " + String(e))',
    cmd,
    args || {}
  );
}

test('voice input end to end', async (t) => {
  const home = makeHome();
  recordPlaceName(home);
  // One processor: the recogniser then runs one thread, whatever else the machine does.
  const app = await startApp({ home, cpus: oneProcessor() });
  t.after(() => app.stop());
  const dataDir = path.join(home, '.local/share/app.orvanta.desktop');

  await t.test('status before the model, then the download with its progress', async () => {
    assert.strictEqual(await invokeText(app, 'voice_status'), '{"model":false,"size":59707625,"recording":false}');
    await app.script(`window.__voiceProgress = [];
      return ovdHost.event.listen('voice-model-progress', (e) => window.__voiceProgress.push(JSON.stringify(e.payload))).then(() => true);`);
    assert.deepStrictEqual(await app.invoke('voice_download_model'), { ok: true, v: null });
    const progress = await app.script('return window.__voiceProgress');
    assert.ok(progress.length >= 1, JSON.stringify(progress));
    assert.strictEqual(progress[progress.length - 1], '{"done":59707625,"total":59707625}');
    assert.match(progress[0], /^\{"done":\d+,"total":59707625\}$/);
    assert.strictEqual(fs.statSync(path.join(dataDir, 'models/ggml-base-q5_1.bin')).size, 59707625);
    assert.ok(!fs.existsSync(path.join(dataDir, 'models/ggml-base-q5_1.bin.part')));
    const hits = (await (await fetch(`${STAND_IN}/__state`, { method: 'POST', body: '{}' })).json()).voiceModelHits;
    assert.deepStrictEqual(await app.invoke('voice_download_model'), { ok: true, v: null });
    const after = (await (await fetch(`${STAND_IN}/__state`, { method: 'POST', body: '{}' })).json()).voiceModelHits;
    assert.strictEqual(after, hits, 'a present model is not fetched again');
    assert.deepStrictEqual((await app.invoke('voice_status')).v, { model: true, size: 59707625, recording: false });
  });

  await t.test('record from the page and recognise', async () => {
    assert.deepStrictEqual(await app.invoke('voice_start'), { ok: true, v: null });
    assert.deepStrictEqual(await app.invoke('voice_start'), { ok: true, v: null }, 'a second press changes nothing');
    assert.strictEqual((await app.invoke('voice_status')).v.recording, true);
    await new Promise((r) => setTimeout(r, 2500));
    const text = await invokeText(app, 'voice_stop', { prompt: 'Ржев, Тверь' });
    assert.ok(!text.startsWith('error: '), text);
    const r = { v: JSON.parse(text) };
    assert.deepStrictEqual(Object.keys(r.v), ['text', 'ms', 'seconds', 'rate', 'peak']);
    assert.strictEqual(r.v.rate, 44100);
    assert.ok(r.v.peak > 0.05 && r.v.peak <= 1, String(r.v.peak));
    assert.ok(r.v.seconds >= 1, String(r.v.seconds));
    assert.strictEqual(typeof r.v.text, 'string');
    assert.strictEqual((await app.invoke('voice_status')).v.recording, false);
    assert.deepStrictEqual(await app.invoke('voice_stop'), { ok: false, e: 'запись не идёт' });
    const wav = fs.statSync(path.join(dataDir, 'voice-last.wav'));
    assert.strictEqual(wav.mode & 0o777, 0o600);
  });

  await t.test('cancel while recording', async () => {
    assert.deepStrictEqual(await app.invoke('voice_start'), { ok: true, v: null });
    assert.deepStrictEqual(await app.invoke('voice_cancel'), { ok: true, v: null });
    assert.strictEqual((await app.invoke('voice_status')).v.recording, false);
    assert.deepStrictEqual(await app.invoke('voice_stop'), { ok: false, e: 'запись не идёт' });
  });
});
