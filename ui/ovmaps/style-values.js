// Small readings of plain JSON-like values that the style building of the
// vector maps shares (orvanta-maps-core.js and its parts in ovmaps/).

export const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
export const finite = (v) => typeof v === 'number' && Number.isFinite(v);
export const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
// A number given as a number or a text; 0 for anything else.
export const asNumber = (v) => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
};
