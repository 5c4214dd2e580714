'use strict';
// The environment of a program started on a home of its own (the benchmarks'
// fresh homes): its config, data and cache folders under that home, no
// accessibility bus, and the caller's own additions.
function homeEnv(home, extra) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: `${home}/.config`,
    XDG_DATA_HOME: `${home}/.local/share`,
    XDG_CACHE_HOME: `${home}/.cache`,
    NO_AT_BRIDGE: '1',
    ...extra,
  };
}

module.exports = { homeEnv };
