'use strict';
// A real Secret Service for one test: a private session bus with
// gnome-keyring-daemon on it, its login keyring made and unlocked with a test
// password. The program started with `env` keeps its secrets there; `lookup`
// reads them back the way any desktop client would. With { keyring: false }
// the bus has no Secret Service at all, as on a desktop without a keyring.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const PASSWORD = 'ovd-test-keyring-password';

async function startKeyring({ keyring = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-keyring-'));
  const runtime = path.join(dir, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const env = { ...process.env, HOME: dir, XDG_DATA_HOME: path.join(dir, 'data'), XDG_RUNTIME_DIR: runtime };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  // The shell stays the session's only child; the daemon runs in its process
  // group, so ending the group ends the bus and the daemon together.
  const script = (keyring ? [
    `printf %s "$OVD_KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &`,
    'for i in $(seq 300); do',
    '  if printf probe | secret-tool store --label=probe ovd-probe 1 2>/dev/null; then secret-tool clear ovd-probe 1; break; fi',
    '  sleep 0.2',
    'done',
  ] : []).concat([
    'echo "BUS=$DBUS_SESSION_BUS_ADDRESS"',
    'exec sleep 100000',
  ]).join('\n');
  // Without a keyring the bus also knows no service to start on demand (the
  // desktop's own session setup would start gnome-keyring for the first
  // client that asks for secrets).
  const args = ['--', 'bash', '-c', script];
  if (!keyring) {
    const config = path.join(dir, 'session.conf');
    fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${runtime}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`);
    args.unshift('--config-file=' + config);
  }
  const proc = spawn('dbus-run-session', args, {
    env: { ...env, OVD_KEYRING_PASSWORD: PASSWORD },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let out = '';
  const end = () => {
    try {
      process.kill(-proc.pid, 'SIGTERM');
    } catch (_) { /* already gone */ }
  };
  const bus = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      end();
      reject(new Error('the keyring did not start: ' + out));
    }, 90000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /BUS=(\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.stderr.on('data', (d) => (out += d));
    proc.on('exit', (code) => reject(new Error('the keyring session ended: ' + code + ' ' + out)));
  });
  const busEnv = { DBUS_SESSION_BUS_ADDRESS: bus };
  return {
    env: busEnv,
    lookup(attrs) {
      const args = ['lookup'];
      for (const [k, v] of Object.entries(attrs)) args.push(k, v);
      try {
        return execFileSync('secret-tool', args, { env: { ...env, ...busEnv }, encoding: 'utf8' });
      } catch (e) {
        return null; // not found
      }
    },
    clear(attrs) {
      const args = ['clear'];
      for (const [k, v] of Object.entries(attrs)) args.push(k, v);
      execFileSync('secret-tool', args, { env: { ...env, ...busEnv } });
    },
    async stop() {
      end();
      await new Promise((r) => (proc.exitCode !== null ? r() : (proc.once('exit', r), setTimeout(r, 3000))));
      proc.stdout.destroy();
      proc.stderr.destroy();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { startKeyring };
