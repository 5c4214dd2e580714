// Waypoint symbols: the names devices and OziExplorer give them, and the
// emoji the markers show for each. Pure data, read by the waypoint model and
// the file formats alike.

export const DEFAULT_ICON = '⬤';

// Device and OziExplorer symbol names → the emoji the markers show.
const SYMBOL_GROUPS = [
  ['🟢', ['flag, green', 'circle, green']],
  ['🔵', ['flag, blue', 'circle, blue']],
  ['🔴', ['flag, red', 'circle, red']],
  ['🚩', ['flag']],
  ['📍', ['pin, green', 'pin, blue', 'pin, red']],
  ['⛺', ['campground', 'camp']],
  ['🅿', ['parking area', 'parking']],
  ['⛽', ['gas station', 'fuel']],
  ['🍽', ['restaurant', 'food']],
  ['🏨', ['hotel', 'lodging']],
  ['🏥', ['hospital', 'medical']],
  ['⚠', ['danger area', 'danger']],
  ['☠', ['skull and crossbones']],
  ['💣', ['mine']],
  ['✖', ['crossing']],
  ['🌉', ['bridge']],
  ['🏔', ['summit', 'mountain']],
  ['🥾', ['trail head', 'trailhead']],
  ['🌲', ['forest', 'tree']],
  ['🌳', ['park']],
  ['💧', ['water', 'lake']],
  ['🌊', ['river', 'dam']],
  ['🎣', ['fishing area', 'fishing']],
  ['🦌', ['hunting area']],
  ['🏠', ['house']],
  ['🏢', ['building']],
  ['⛪', ['church']],
  ['⚰', ['cemetery']],
  ['🗼', ['tower', 'lighthouse']],
  ['🚗', ['car']],
  ['🚛', ['truck']],
  ['🚴', ['bike']],
  ['🏍', ['motorcycle']],
  ['⚓', ['anchor']],
  ['⛵', ['boat']],
  ['🚢', ['ship']],
  ['📞', ['phone']],
  ['ℹ', ['information']],
  ['💎', ['geocache']],
  ['📡', ['navaid, white', 'navaid, amber', 'navaid, black', 'navaid, blue', 'navaid, green', 'navaid, red']],
  ['🔶', ['diamond, red']],
  ['🔷', ['diamond, green', 'diamond, blue']],
  ['🟥', ['square, red']],
  ['🟩', ['square, green']],
  ['🟦', ['square, blue']],
  ['🔺', ['triangle, red', 'triangle, green', 'triangle, blue']],
  ['🏁', ['start', 'finish']],
  ['🛑', ['stop']],
  ['⬤', ['default', 'waypoint', 'dot']],
];
export const garminSymbolMap = Object.create(null);
for (const [emoji, names] of SYMBOL_GROUPS) for (const n of names) garminSymbolMap[n] = emoji;

export function garminToEmoji(name) {
  const text = name == null ? '' : String(name);
  const key = text.trim().toLowerCase();
  if (!key) return DEFAULT_ICON;
  return garminSymbolMap[key] || text;
}
