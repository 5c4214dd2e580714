// Waypoint labels drawn as elements (fewer waypoints than the canvas takes)
// keep clear of each other as the canvas's labels do: where two would
// overlap, the later waypoint's label is left out until the view gives it
// room. They never cover the race report's checkpoint labels or the
// player's cursor either, which stand above the waypoints.

// Boxes: { left, top, right, bottom }. The indexes of the labels to leave
// out: each label in turn keeps its place unless it meets one kept before
// it or an obstacle.
export function labelsToHide(labels, obstacles = []) {
  const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const kept = [];
  const hide = [];
  labels.forEach((box, i) => {
    if (obstacles.some((o) => meets(box, o)) || kept.some((k) => meets(box, k))) hide.push(i);
    else kept.push(box);
  });
  return hide;
}

export const HIDDEN_CLASS = 'ovd-wp-label-crowded';
const OBSTACLES = '.rr-cp-label, .rr-cp-missed, .ovd-player-cursor-icon';

// Laid out again after every change of the view or of the markers, once a frame.
export function initLabelClearance(map) {
  if (!map || typeof map.getPane !== 'function') return;
  let frame = 0;
  const layout = () => {
    frame = 0;
    const pane = map.getPane('waypointMarkers') || map.getPane('markerPane');
    if (!pane) return;
    const els = [...pane.querySelectorAll('.ovd-wp-label')];
    const box = (el) => el.getBoundingClientRect();
    const obstacles = [...map.getContainer().querySelectorAll(OBSTACLES)].map(box);
    const hide = new Set(labelsToHide(els.map(box), obstacles));
    els.forEach((el, i) => el.classList.toggle(HIDDEN_CLASS, hide.has(i)));
  };
  const schedule = () => {
    if (!frame) frame = requestAnimationFrame(layout);
  };
  // (A change of the waypoints' drawing mode gives or takes their elements
  // without the map's layer events.)
  map.on('zoomend moveend viewreset layeradd layerremove waypointmodechange', schedule);
  schedule();
}
