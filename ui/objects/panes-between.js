// What the map shows between two of its canvases.
//
// Two canvases may be drawn as one only where nothing is seen between them:
// the panes of the map stack their elements by the panes' z-index, and
// within a pane by the elements' order.

// Leaflet's own panes take their place from its style sheet.
const PANE_Z = { tilePane: 200, overlayPane: 400, shadowPane: 500, markerPane: 600, tooltipPane: 650, popupPane: 700 };

function paneZ(name, pane) {
  let z = parseInt(pane.style.zIndex, 10);
  if (!Number.isFinite(z)) z = parseInt(getComputedStyle(pane).zIndex, 10);
  if (!Number.isFinite(z) && name in PANE_Z) z = PANE_Z[name];
  return z;
}

// Whether an element of a pane shows anything: hidden ones, canvases of no
// size and the canvases of renderers without a layer do not.
function showsSomething(el, renderers) {
  if (el.style && el.style.display === 'none') return false;
  if (el.tagName === 'CANVAS') {
    if (!el.width || !el.height) return false;
    for (const r of renderers) if (r._container === el && r._layers && !Object.keys(r._layers).length) return false;
  }
  return true;
}

function paneName(map, pane) {
  for (const [name, p] of Object.entries(map.getPanes())) if (p === pane) return name;
  return '';
}

// Whether anything is shown above `lower` and below `upper`, two elements
// each directly in a pane of the map (two panes, the lower one's z-index
// below the upper one's); the elements of `skip` do not count. A pane whose
// place is unknown counts as between.
export function nothingShownBetween(map, lower, upper, skip) {
  const mapPane = map.getPane('mapPane');
  const low = lower && lower.parentElement;
  const high = upper && upper.parentElement;
  if (!low || !high || low === high || low.parentElement !== mapPane || high.parentElement !== mapPane) return false;
  const lo = paneZ(paneName(map, low), low);
  const hi = paneZ(paneName(map, high), high);
  if (!(lo < hi)) return false;
  // The map's renderers (an empty one keeps its canvas).
  const renderers = Object.values(map._paneRenderers || {}).concat(
    [map.options.renderer, map._renderer].filter(Boolean)
  );
  const shown = (el) => !(skip && skip.includes(el)) && showsSomething(el, renderers);
  for (const [name, pane] of Object.entries(map.getPanes())) {
    if (pane === mapPane || pane === low || pane === high || pane.parentElement !== mapPane) continue;
    const z = paneZ(name, pane);
    if (Number.isFinite(z) && (z <= lo || z >= hi)) continue;
    for (const el of pane.children) if (shown(el)) return false;
  }
  // Within the two panes: what lies over the lower one, and under the upper one.
  for (let el = lower.nextElementSibling; el; el = el.nextElementSibling) if (shown(el)) return false;
  for (let el = upper.previousElementSibling; el; el = el.previousElementSibling) if (shown(el)) return false;
  return true;
}
