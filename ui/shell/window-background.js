// Tells the host the theme's background, so that the next start paints its
// window in it before the page has loaded (no white frame at start).

export function themeBackground(doc = document) {
  return getComputedStyle(doc.documentElement).getPropertyValue('--background').trim();
}

function report() {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ovdBackground;
  const colour = themeBackground();
  if (handler && colour) handler.postMessage(colour);
}

// Started by the entry once the theme is applied.
export function initWindowBackground() {
  document.addEventListener('ov-theme-change', report);
  report();
}
