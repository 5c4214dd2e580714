'use strict';
// The test capture device: an ALSA `file` plug-in in the home's asoundrc
// that plays a word spoken by espeak-ng as the microphone's input.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

function recordSpokenWord(home, word) {
  const wav = path.join(home, 'say.wav');
  const raw = path.join(home, 'place.raw');
  execFileSync('espeak-ng', ['-v', 'ru', '-w', wav, word]);
  execFileSync('sox', [
    wav,
    '-r',
    '44100',
    '-c',
    '1',
    '-b',
    '16',
    '-e',
    'signed-integer',
    '-t',
    'raw',
    raw,
    'pad',
    '0.3',
    '0.5',
  ]);
  fs.writeFileSync(
    path.join(home, '.asoundrc'),
    `pcm.!default {\n  type file\n  slave.pcm "null"\n  file "/dev/null"\n  infile "${raw}"\n  format "raw"\n}\n`
  );
}

module.exports = { recordSpokenWord };
