// ESLint for the page's modules (ui/) and the JavaScript test tools.
import js from '@eslint/js';

const browser = {
  window: 'readonly', document: 'readonly', navigator: 'readonly', location: 'readonly', localStorage: 'readonly',
  sessionStorage: 'readonly', console: 'readonly', setTimeout: 'readonly', clearTimeout: 'readonly',
  setInterval: 'readonly', clearInterval: 'readonly', requestAnimationFrame: 'readonly',
  cancelAnimationFrame: 'readonly', queueMicrotask: 'readonly', fetch: 'readonly', URL: 'readonly',
  URLSearchParams: 'readonly', Blob: 'readonly', File: 'readonly', FileReader: 'readonly', Image: 'readonly',
  DOMParser: 'readonly', XMLSerializer: 'readonly', TextEncoder: 'readonly', TextDecoder: 'readonly',
  AbortController: 'readonly', CustomEvent: 'readonly', Event: 'readonly', KeyboardEvent: 'readonly',
  MouseEvent: 'readonly', HTMLElement: 'readonly', HTMLCanvasElement: 'readonly', HTMLInputElement: 'readonly',
  Node: 'readonly', MutationObserver: 'readonly', ResizeObserver: 'readonly', IntersectionObserver: 'readonly',
  indexedDB: 'readonly', IDBKeyRange: 'readonly', getComputedStyle: 'readonly', matchMedia: 'readonly',
  performance: 'readonly', crypto: 'readonly', CSS: 'readonly', structuredClone: 'readonly', atob: 'readonly',
  btoa: 'readonly', globalThis: 'readonly', self: 'readonly', caches: 'readonly', Worker: 'readonly',
  OffscreenCanvas: 'readonly', createImageBitmap: 'readonly', ImageData: 'readonly', Response: 'readonly',
  Headers: 'readonly', Request: 'readonly', alert: 'readonly', confirm: 'readonly', prompt: 'readonly',
  devicePixelRatio: 'readonly', screen: 'readonly', history: 'readonly', PointerEvent: 'readonly',
  WheelEvent: 'readonly', DataTransfer: 'readonly', FormData: 'readonly', Path2D: 'readonly',
};

// The classic scripts of the page head publish these for the modules.
const headScripts = {
  L: 'readonly', OvLayers: 'readonly', OvLayerOrder: 'readonly', OvSectionOrder: 'readonly', ovIcon: 'readonly',
  OvdSmoothZoom: 'readonly', OvCanvasStack: 'readonly', OrvantaMaps: 'readonly', OrvantaMapsCore: 'readonly',
  OrvantaSymbols: 'readonly', OvTrackAnalysis: 'readonly', OvWidgets: 'readonly', maplibregl: 'readonly',
};

// The page's modules: the entry, the folders by feature and the modules beside
// them (the classic scripts — the head's ov-layers.js and the like, the host API
// script — are not linted).
const pageModules = ['ui/main.js', 'ui/shell/**/*.js', 'ui/raster/**/*.js', 'ui/objects/**/*.js', 'ui/files/**/*.js',
  'ui/session/**/*.js', 'ui/analysis/**/*.js', 'ui/update/**/*.js', 'ui/search/**/*.js', 'ui/tools/**/*.js',
  'ui/routing/**/*.js', 'ui/online/**/*.js', 'ui/ovmaps/**/*.js', 'ui/voice/**/*.js',
  'ui/orvanta-*.js', 'ui/ov-coords.js', 'ui/ov-server.js', 'ui/ov-voice.js'];

export default [
  { ignores: ['node_modules/**', 'build*/**', 'ui/lib/**', 'ui/vector/**'] },
  {
    files: pageModules,
    ...js.configs.recommended,
  },
  {
    files: pageModules,
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...browser, ...headScripts } },
    rules: {
      'no-var': 'error',
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', varsIgnorePattern: '^_' }],
      'no-empty': ['error', { allowEmptyCatch: true }],
      'no-implicit-globals': 'error',
    },
  },
];
