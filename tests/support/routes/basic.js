'use strict';
// A page of another origin, for the isolation tests.
module.exports = function register(router) {
  router.get('/foreign.html', (req, res) => {
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end(`<!DOCTYPE html><html><body><script>
      fetch('ovd://localhost/ipc/get_app_version', {method: 'POST', body: '{}', headers: {'content-type': 'application/json'}})
        .then(r => r.text()).then(t => parent.postMessage({foreign: 'reply', text: t}, '*'))
        .catch(e => parent.postMessage({foreign: 'error', text: String(e)}, '*'));
      parent.postMessage({foreign: 'loaded', hasHost: !!window.ovdHost}, '*');
    </script></body></html>`);
  });
};
