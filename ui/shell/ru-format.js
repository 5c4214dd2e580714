// Russian words for numbers: counts ("1 точка", "3 точки", "5 точек",
// "11 точек", "21 точка") and file sizes.

export function plural(n, one, few, many) {
  const a = Math.abs(Math.trunc(Number(n) || 0));
  const m100 = a % 100;
  const m10 = a % 10;
  if (m100 >= 11 && m100 <= 19) return many;
  if (m10 >= 2 && m10 <= 4) return few;
  if (m10 === 1) return one;
  return many;
}

export const POINTS = ['точка', 'точки', 'точек'];
export const TRACKS = ['трек', 'трека', 'треков'];
export const ROUTES = ['маршрут', 'маршрута', 'маршрутов'];

// The number and its noun in the form the number takes.
export function countOf(n, forms) {
  return n + ' ' + plural(n, forms[0], forms[1], forms[2]);
}

// A file's size for a list: whole kibibytes below a mebibyte (a small file
// must not read "0.0 МБ"), else mebibytes with one decimal.
export function fileSizeText(bytes) {
  const b = Number(bytes);
  if (!Number.isFinite(b) || b < 0) return '?';
  if (b < 1048576) return (b > 0 ? Math.max(1, Math.round(b / 1024)) : 0) + ' КБ';
  return (b / 1048576).toFixed(1) + ' МБ';
}
