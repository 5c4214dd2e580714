'use strict';
// Clicks on the map of the real program at a position given in degrees.
const { execFileSync } = require('node:child_process');
const { Origin } = require('selenium-webdriver');
const { until, windowsFound } = require('./harness');

const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

async function mapPoint(app, lat, lng) {
  return app.script(
    `const r = map.getContainer().getBoundingClientRect();
     const p = map.latLngToContainerPoint([arguments[0], arguments[1]]);
     return { x: Math.round(r.left + p.x), y: Math.round(r.top + p.y) };`,
    lat,
    lng
  );
}

// The driver's right click ends with a release reported as the left
// button, which the page takes for a left click on the map (closing the
// menu the right click opened); that stray click is swallowed, a real
// mouse sends none.
async function clickAt(app, p, opts = {}) {
  const a = app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, x: p.x, y: p.y });
  if (opts.context) {
    await app.script(`const eat = (e) => { e.stopImmediatePropagation(); e.preventDefault(); };
      document.addEventListener('contextmenu', () => {
        document.addEventListener('click', eat, { capture: true, once: true });
        setTimeout(() => document.removeEventListener('click', eat, true), 300);
      }, { capture: true, once: true });`);
    await a.contextClick().perform();
  } else await a.click().perform();
}

// The program's main window on the X server.
function appWindow() {
  for (const how of [
    ['--name', 'Orvanta Desktop'],
    ['--class', 'orvanta-desktop'],
  ]) {
    const id = windowsFound(how).pop();
    if (id) return id;
  }
  return '';
}

// A double click as a mouse makes it, through the X server: the engine tells
// a double click from two clicks by the times the server stamps on the
// presses, not by how long the page takes to handle each. (The driver's
// double click waits for the page between its presses, and a slow frame
// there turns it into two single clicks.) The pointer is taken off the map
// afterwards, so it hovers over nothing the driver's input reaches later.
async function doubleClickAt(app, p) {
  const win = await until(appWindow, 30000, 'the main window');
  const g = {};
  for (const line of xdo('getwindowgeometry', '--shell', win).split('\n')) {
    const [k, v] = line.split('=');
    g[k] = Number(v);
  }
  xdo('mousemove', '--sync', String(g.X + p.x), String(g.Y + p.y));
  xdo('click', '--repeat', '2', '--delay', '60', '1');
  xdo('mousemove', String(g.X + g.WIDTH + 5), String(g.Y + g.HEIGHT + 5));
}

module.exports = { mapPoint, clickAt, doubleClickAt, appWindow };
