// A fixed sequence of pseudo-random numbers in [0, 1) for a seed, the same
// on every run (a linear congruential generator).
export function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}
