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
// The longest the daemon may take to own its name on a busy machine.
const START_LIMIT_MS = 90000;

// The desktop's session services that the bus may start on demand, less
// gnome-keyring's own: a client that asked for the secrets before the test's
// daemon owned its name would have the bus start a second daemon, one without
// the password, whose prompt nobody answers.
function sessionServices(into) {
  const dirs = (process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share').split(':').concat('/usr/share');
  for (const d of dirs) {
    const dir = path.join(d, 'dbus-1/services');
    let names = [];
    try {
      names = fs.readdirSync(dir).filter((n) => n.endsWith('.service'));
    } catch (_) {
      /* no such folder */
    }
    for (const n of names) {
      const text = fs.readFileSync(path.join(dir, n), 'utf8');
      if (!/gnome-keyring-daemon/.test(text) && !fs.existsSync(path.join(into, n)))
        fs.writeFileSync(path.join(into, n), text);
    }
  }
}

async function startKeyring({ keyring = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovd-keyring-'));
  const runtime = path.join(dir, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const env = { ...process.env, HOME: dir, XDG_DATA_HOME: path.join(dir, 'data'), XDG_RUNTIME_DIR: runtime };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  // Without a keyring the bus knows no service to start on demand (the
  // desktop's own session setup would start gnome-keyring for the first
  // client that asks for secrets); with one, the desktop's other services.
  const services = path.join(dir, 'services');
  fs.mkdirSync(services);
  if (keyring) sessionServices(services);
  const config = path.join(dir, 'session.conf');
  fs.writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${runtime}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${services}</servicedir>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`
  );
  // The shell stays the session's only child; the daemon runs in its process
  // group, so ending the group ends the bus and the daemon together. The
  // keyring is up once the daemon owns org.freedesktop.secrets (no client
  // asks before) and its login keyring is unlocked; a daemon that ends
  // first, or a keyring left locked, is reported with the daemon's output.
  const daemonLog = path.join(dir, 'daemon.log');
  const script = ['echo "BUS=$DBUS_SESSION_BUS_ADDRESS"']
    .concat(
      keyring
        ? [
            'printf %s "$OVD_KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets > "$OVD_KEYRING_LOG" 2>&1 &',
            'daemon=$!',
            'gdbus wait --session org.freedesktop.secrets & waiter=$!',
            'if ! wait -n -p ended "$daemon" "$waiter" || [ "$ended" != "$waiter" ]; then echo "KEYRING=the daemon ended"',
            'elif ! locked=$(gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/aliases/default \\',
            '    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>&1); then echo "KEYRING=no login keyring: $locked"',
            'elif [ "$locked" != "(<false>,)" ]; then echo "KEYRING=the login keyring is locked"',
            'elif ! printf probe | secret-tool store --label=probe ovd-probe 1 || ! secret-tool clear ovd-probe 1; then echo "KEYRING=a secret could not be stored"',
            'else echo KEYRING=up; fi',
          ]
        : ['echo KEYRING=up']
    )
    .concat(['exec sleep 100000'])
    .join('\n');
  const proc = spawn('dbus-run-session', ['--config-file=' + config, '--', 'bash', '-c', script], {
    env: { ...env, OVD_KEYRING_PASSWORD: PASSWORD, OVD_KEYRING_LOG: daemonLog },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let out = '';
  const end = () => {
    try {
      process.kill(-proc.pid, 'SIGTERM');
    } catch (_) {
      /* already gone */
    }
  };
  const daemonOutput = () => {
    try {
      return fs.readFileSync(daemonLog, 'utf8');
    } catch (_) {
      return '';
    }
  };
  const bus = await new Promise((resolve, reject) => {
    const fail = (why) => {
      clearTimeout(timer);
      end();
      reject(
        new Error(
          `the keyring did not start: ${why}\n--- the session's output:\n${out}\n--- the daemon's output:\n${daemonOutput()}`
        )
      );
    };
    const timer = setTimeout(
      () => fail(`the daemon did not own org.freedesktop.secrets within ${START_LIMIT_MS / 1000} s`),
      START_LIMIT_MS
    );
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /BUS=(\S+)\n[^]*?KEYRING=(.*)\n/.exec(out);
      if (!m) return;
      if (m[2] !== 'up') return fail(m[2]);
      clearTimeout(timer);
      resolve(m[1]);
    });
    proc.stderr.on('data', (d) => (out += d));
    proc.on('exit', (code) => fail('the session ended: ' + code));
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
