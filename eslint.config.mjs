// ESLint for the page's modules (ui/), the tests (tests/) and the benchmarks (bench/).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import { CLASSIC, LAYERS, layerOf, mayImport } from './tools/page_layers.mjs';
import { baselineRule, catalogueKeys } from './tools/page_counts.mjs';

const UI = path.join(path.dirname(fileURLToPath(import.meta.url)), 'ui');

const browser = {
  window: 'readonly',
  document: 'readonly',
  navigator: 'readonly',
  location: 'readonly',
  localStorage: 'readonly',
  sessionStorage: 'readonly',
  console: 'readonly',
  setTimeout: 'readonly',
  clearTimeout: 'readonly',
  setInterval: 'readonly',
  clearInterval: 'readonly',
  requestAnimationFrame: 'readonly',
  cancelAnimationFrame: 'readonly',
  queueMicrotask: 'readonly',
  fetch: 'readonly',
  URL: 'readonly',
  URLSearchParams: 'readonly',
  Blob: 'readonly',
  File: 'readonly',
  FileReader: 'readonly',
  Image: 'readonly',
  DOMParser: 'readonly',
  XMLSerializer: 'readonly',
  TextEncoder: 'readonly',
  TextDecoder: 'readonly',
  AbortController: 'readonly',
  CustomEvent: 'readonly',
  Event: 'readonly',
  KeyboardEvent: 'readonly',
  MouseEvent: 'readonly',
  HTMLElement: 'readonly',
  HTMLCanvasElement: 'readonly',
  HTMLInputElement: 'readonly',
  Node: 'readonly',
  MutationObserver: 'readonly',
  ResizeObserver: 'readonly',
  IntersectionObserver: 'readonly',
  indexedDB: 'readonly',
  IDBKeyRange: 'readonly',
  getComputedStyle: 'readonly',
  matchMedia: 'readonly',
  performance: 'readonly',
  crypto: 'readonly',
  CSS: 'readonly',
  structuredClone: 'readonly',
  atob: 'readonly',
  btoa: 'readonly',
  globalThis: 'readonly',
  self: 'readonly',
  caches: 'readonly',
  Worker: 'readonly',
  OffscreenCanvas: 'readonly',
  createImageBitmap: 'readonly',
  ImageData: 'readonly',
  Response: 'readonly',
  Headers: 'readonly',
  Request: 'readonly',
  alert: 'readonly',
  confirm: 'readonly',
  prompt: 'readonly',
  devicePixelRatio: 'readonly',
  screen: 'readonly',
  history: 'readonly',
  PointerEvent: 'readonly',
  WheelEvent: 'readonly',
  DataTransfer: 'readonly',
  FormData: 'readonly',
  Path2D: 'readonly',
  WeakRef: 'readonly',
};

// The page head's scripts (modules emitted as classic scripts, run before
// any module) publish these for the modules.
const headScripts = {
  L: 'readonly',
  OvLayers: 'readonly',
  OvLayerOrder: 'readonly',
  OvSectionOrder: 'readonly',
  ovIcon: 'readonly',
  OvdSmoothZoom: 'readonly',
  OvCanvasStack: 'readonly',
};
// The classic script: the host API script the program injects at document
// start (tools/page_layers.mjs lists it; the head's scripts are modules).
// Every other page script is a module.
const classicScripts = [...CLASSIC].map((f) => 'ui/' + f);
const pageModules = ['ui/**/*.js'];

// Dependencies point down: a module imports from its own layer or a lower
// one (tools/page_layers.mjs holds the layers and draws the whole graph).
const layerRule = {
  meta: {
    type: 'problem',
    schema: [],
    messages: { up: '{{from}} ({{fromLayer}}) must not import {{to}} ({{toLayer}}): layers go ' + LAYERS.join(' ← ') },
  },
  create(context) {
    const from = path.relative(UI, context.filename).split(path.sep).join('/');
    const check = (node) => {
      const spec = node && node.type === 'Literal' ? node.value : null;
      if (typeof spec !== 'string' || !spec.startsWith('.')) return;
      const to = path
        .relative(UI, path.resolve(path.dirname(context.filename), spec))
        .split(path.sep)
        .join('/');
      if (!mayImport(from, to)) {
        context.report({ node, messageId: 'up', data: { from, to, fromLayer: layerOf(from), toLayer: layerOf(to) } });
      }
    };
    return {
      ImportDeclaration: (n) => check(n.source),
      ExportNamedDeclaration: (n) => check(n.source),
      ExportAllDeclaration: (n) => check(n.source),
      ImportExpression: (n) => check(n.source),
    };
  },
};

// Node's own names, for the tests, the stand-in servers and the benchmark scripts.
const node = {
  require: 'readonly',
  module: 'writable',
  exports: 'writable',
  process: 'readonly',
  __dirname: 'readonly',
  __filename: 'readonly',
  Buffer: 'readonly',
  console: 'readonly',
  setTimeout: 'readonly',
  clearTimeout: 'readonly',
  setInterval: 'readonly',
  clearInterval: 'readonly',
  setImmediate: 'readonly',
  clearImmediate: 'readonly',
  URL: 'readonly',
  URLSearchParams: 'readonly',
  TextEncoder: 'readonly',
  TextDecoder: 'readonly',
  globalThis: 'readonly',
  fetch: 'readonly',
  AbortController: 'readonly',
  AbortSignal: 'readonly',
  performance: 'readonly',
  queueMicrotask: 'readonly',
  structuredClone: 'readonly',
  Blob: 'readonly',
  Response: 'readonly',
  Headers: 'readonly',
  atob: 'readonly',
  btoa: 'readonly',
  crypto: 'readonly',
  WebAssembly: 'readonly',
};
// End-to-end tests and benchmarks hand functions to WebDriver that run
// inside the page: there the browser's names and the page's published ones
// are in scope.
const pageGlobalsInScripts = {
  ...browser,
  ...headScripts,
  map: 'readonly',
  waypoints: 'readonly',
  tracks: 'readonly',
  routes: 'readonly',
  appDataPath: 'readonly',
  closeModal: 'readonly',
  closeAllModals: 'readonly',
  loadGPXFile: 'readonly',
  clearCurrentData: 'readonly',
  saveStateToFile: 'readonly',
  openServerPanel: 'readonly',
  openSyncModal: 'readonly',
  getSyncConfig: 'readonly',
  updateSyncCounts: 'readonly',
  checkSyncServerInfo: 'readonly',
  registerSyncEmail: 'readonly',
  liveState: 'readonly',
  toggleLive: 'readonly',
  openLiveMessagesModal: 'readonly',
  liveFetchShareInbox: 'readonly',
  liveFetchFavorites: 'readonly',
  liveFetchMessages: 'readonly',
  liveFetchMyDevices: 'readonly',
  loadSyncConfig: 'readonly',
};
const testFiles = [
  'tests/**/*.js',
  'tests/**/*.mjs',
  'tests/**/*.cjs',
  'bench/**/*.js',
  'bench/**/*.mjs',
  'tools/**/*.mjs',
];
const testRules = {
  'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', varsIgnorePattern: '^_' }],
  'no-empty': ['error', { allowEmptyCatch: true }],
};

// Catches that say nothing and typeof guards on imported names: none new.
// The ones the page has today are counted in tools/page_counts.json, file by
// file; a file holding more than its count there fails.
const noSilentCatch = baselineRule('silent catches');
const noImportGuard = baselineRule('guards on imports');
// Storage keys come from the catalogue (ui/shell/storage-keys.js): an 'ovd-'
// string given to storage, or one that is a catalogue key, typed anywhere else.
const noStorageKeyLiteral = baselineRule('storage-key literals', undefined, { keys: catalogueKeys(UI) });
const pagePlugin = {
  rules: {
    layers: layerRule,
    'no-silent-catch': noSilentCatch,
    'no-import-guard': noImportGuard,
    'no-storage-key-literal': noStorageKeyLiteral,
  },
};

// Layout is Prettier's (.prettierrc, ctest page_format): no rule here is about
// layout, so the two never disagree.
export default [
  { ignores: ['node_modules/**', 'build*/**', 'ui/lib/**', 'ui/vector/**'] },
  {
    files: pageModules,
    ...js.configs.recommended,
  },
  {
    files: pageModules,
    ignores: classicScripts,
    plugins: { page: pagePlugin },
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...browser, ...headScripts } },
    rules: {
      'no-var': 'error',
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', varsIgnorePattern: '^_' }],
      'no-empty': ['error', { allowEmptyCatch: true }],
      'no-implicit-globals': 'error',
      'page/layers': 'error',
      'page/no-silent-catch': 'error',
      'page/no-import-guard': 'error',
      'page/no-storage-key-literal': 'error',
    },
  },
  {
    // Written before the page had modules, in the old syntax it keeps.
    files: classicScripts,
    plugins: { page: pagePlugin },
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...browser, ...headScripts } },
    rules: {
      'page/no-silent-catch': 'error',
      'page/no-storage-key-literal': 'error',
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', varsIgnorePattern: '^_' }],
      'no-empty': ['error', { allowEmptyCatch: true }],
    },
  },
  { files: testFiles, ...js.configs.recommended },
  {
    files: ['tests/**/*.js', 'tests/**/*.cjs', 'bench/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'commonjs', globals: node },
    rules: testRules,
  },
  {
    files: ['tests/**/*.mjs', 'bench/**/*.mjs', 'tools/**/*.mjs'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: node },
    rules: testRules,
  },
  {
    files: ['tests/e2e/**/*.js', 'bench/**/*.js'],
    languageOptions: { globals: { ...node, ...pageGlobalsInScripts } },
  },
];
