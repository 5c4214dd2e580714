/* Window manager bindings: a press anywhere inside an open window raises it
   first; remembered spoiler states and window sizes apply once the whole
   document is parsed, so windows declared further down are included; the
   arrow, Home and End keys move between tabs. */

// A pointer press, not a mouse press: on Linux the click fallback cancels
// the press on controls, and with it the mouse events that would follow.
document.addEventListener('pointerdown', ovdRaiseOnPress, true);

function ovdWhenParsed(fn) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn);
  else fn();
}

ovdWhenParsed(ovdSpoilers);
ovdWhenParsed(ovdModalSizes);
document.addEventListener('keydown', ovdTabKeyHandler);
