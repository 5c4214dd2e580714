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
// After a verb that takes its object ("Удалить 1 точку?").
export const POINTS_ACC = ['точку', 'точки', 'точек'];
export const TRACKS = ['трек', 'трека', 'треков'];
// After a noun that governs the genitive ("Воспроизведение 1 трека").
export const TRACKS_GEN = ['трека', 'треков', 'треков'];
export const ROUTES = ['маршрут', 'маршрута', 'маршрутов'];
export const TILES = ['тайл', 'тайла', 'тайлов'];
export const MAPS = ['карта', 'карты', 'карт'];
export const OVERLAYS = ['оверлей', 'оверлея', 'оверлеев'];
export const RECORDS = ['запись', 'записи', 'записей'];
export const GPX_FILES = ['GPX-файл', 'GPX-файла', 'GPX-файлов'];

// The number and its noun in the form the number takes; `shown` is the
// number as written when it is not the plain digits (grouped thousands).
export function countOf(n, forms, shown) {
  return (shown === undefined ? n : shown) + ' ' + plural(n, forms[0], forms[1], forms[2]);
}

// A file's size for a list: whole kibibytes below a mebibyte (a small file
// must not read "0.0 МБ"), else mebibytes with one decimal.
export function fileSizeText(bytes) {
  const b = Number(bytes);
  if (!Number.isFinite(b) || b < 0) return '?';
  if (b < 1048576) return (b > 0 ? Math.max(1, Math.round(b / 1024)) : 0) + ' КБ';
  return (b / 1048576).toFixed(1) + ' МБ';
}
