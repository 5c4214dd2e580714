// The page-side host API, injected at document start into the main view's
// top frame and published there as ovdHost (frozen). A call with JSON arguments is one
// message to the host's handler, answered with one text; a call with a body
// of bytes or with headers (uploads), or too large for a message, is one
// POST to ovd://localhost/ipc/<command>. Events arrive through __ovdHostDeliver.
// The host fills the @…@ marks in at start: the IPC key of this run and the
// service addresses of this build.
(() => {
  'use strict';
  if (window.top !== window || window.ovdHost) return;
  const IPC = 'ovd://localhost/ipc/';
  // Bodies reach native code only with this key, and only as a text or as
  // bytes this script checked itself: the engine cannot hand a Blob or form
  // body over to native code safely. Everything it relies on is taken now,
  // before any page script could replace it.
  const IPC_KEY = '@IPC_KEY@';
  const nativeFetch = window.fetch.bind(window);
  const apply = Reflect.apply;
  // Requests are built on objects without a prototype: a getter a page
  // script put on Object.prototype never sees them.
  const createObject = Object.create;
  const U8 = Uint8Array;
  const toText = String;
  const stringify = JSON.stringify;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const bufferLength = getter(ArrayBuffer.prototype, 'byteLength');
  const typedProto = Object.getPrototypeOf(Uint8Array.prototype);
  const typedBuffer = getter(typedProto, 'buffer');
  const typedOffset = getter(typedProto, 'byteOffset');
  const typedLength = getter(typedProto, 'byteLength');
  const viewBuffer = getter(DataView.prototype, 'buffer');
  const viewOffset = getter(DataView.prototype, 'byteOffset');
  const viewLength = getter(DataView.prototype, 'byteLength');
  const blobBytes = typeof Blob !== 'undefined' ? Blob.prototype.arrayBuffer : null;
  const blobSize = typeof Blob !== 'undefined' ? getter(Blob.prototype, 'size') : null;
  const FormDataType = typeof FormData !== 'undefined' ? FormData : null;
  // The message road: the host's handler, taken before page scripts run.
  const messageHandlers = window.webkit && window.webkit.messageHandlers;
  const road = messageHandlers && messageHandlers.ovdipc;
  const postMessage = road && typeof road.postMessage === 'function' ? road.postMessage.bind(road) : null;
  // Arguments longer than this (UTF-16 units, at most three UTF-8 bytes
  // each) go as a POST: the host takes messages up to 64 MiB.
  const MESSAGE_MAX = (64 * 1024 * 1024) / 3;
  // The host's cap on a POST body (UTF-8 bytes) and its refusal.
  const BODY_MAX = 512 * 1024 * 1024;
  const TOO_LARGE = 'тело запроса слишком велико';
  const promiseThen = Promise.prototype.then;
  const indexOfText = String.prototype.indexOf;
  const replaceText = String.prototype.replace;
  const Encoder = typeof TextEncoder === 'function' ? TextEncoder : null;
  const encodeInto = Encoder ? Encoder.prototype.encodeInto : null;
  const charCodeAt = String.prototype.charCodeAt;
  const fromBase64 = typeof U8.fromBase64 === 'function' ? U8.fromBase64 : null;
  const decode64 = typeof atob === 'function' ? atob : null;

  // Each check asks the engine's own accessor, which refuses any other kind of object.
  function brand(fn, value) {
    try {
      apply(fn, value, []);
      return true;
      // eslint-disable-next-line page/no-silent-catch -- the accessor refuses a value of another kind: that is the answer
    } catch (_) {
      return false;
    }
  }
  function ownBytes(value) {
    if (brand(bufferLength, value)) return value;
    if (brand(typedBuffer, value))
      return new U8(apply(typedBuffer, value, []), apply(typedOffset, value, []), apply(typedLength, value, []));
    if (brand(viewBuffer, value))
      return new U8(apply(viewBuffer, value, []), apply(viewOffset, value, []), apply(viewLength, value, []));
    return null;
  }

  // A lone surrogate (half of an emoji a name was cut inside) has no UTF-8
  // form: JSON.stringify writes it as a \udXXX escape, which the host's
  // parser refuses together with the whole call, and a text sent as it is
  // reaches the host as U+FFFD. So the escape goes as U+FFFD too. A pair
  // is written as itself, so every such escape is a lone one; an escaped
  // backslash before a "u" is skipped as the pair it is.
  const LONE_ESCAPE = /\\(?:\\|u(d[89a-f][0-9a-f]{2}))/g;
  function wellFormedJson(text) {
    if (apply(indexOfText, text, ['\\ud']) < 0) return text;
    return apply(replaceText, text, [LONE_ESCAPE, (all, lone) => (lone ? '\\ufffd' : all)]);
  }
  const LONE_UNIT = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
  function wellFormedText(text) {
    return apply(replaceText, toText(text), [LONE_UNIT, '\ufffd']);
  }

  // Whether a text's UTF-8 form is longer than `max` bytes: a unit is one to
  // three bytes (a pair four), so only a text near the cap is counted, in
  // pieces through the engine's encoder.
  const COUNT_PIECE = 1 << 20;
  function utf8Over(text, max) {
    const n = text.length;
    if (n > max) return true;
    if (n * 3 <= max) return false;
    let bytes = 0;
    if (encodeInto) {
      const encoder = new Encoder();
      const sink = new U8(COUNT_PIECE * 3);
      for (let at = 0; at < n && bytes <= max;) {
        let end = Math.min(n, at + COUNT_PIECE);
        // A pair is not split between two pieces.
        const last = apply(charCodeAt, text, [end - 1]);
        if (end < n && last >= 0xd800 && last <= 0xdbff) end--;
        bytes += apply(encodeInto, encoder, [apply(sliceText, text, [at, end]), sink]).written;
        at = end;
      }
      return bytes > max;
    }
    for (let i = 0; i < n && bytes <= max; i++) {
      const c = apply(charCodeAt, text, [i]);
      if (c < 0x80) bytes += 1;
      else if (c < 0x800) bytes += 2;
      else if (c >= 0xd800 && c <= 0xdbff && i + 1 < n && (apply(charCodeAt, text, [i + 1]) & 0xfc00) === 0xdc00) {
        bytes += 4;
        i++;
      } else bytes += 3;
    }
    return bytes > max;
  }

  // `argsText`: the arguments' JSON when made already (a call too long for
  // the message road, or its UTF-8 bytes): tens of megabytes are not made twice.
  async function encodeArgs(args, headers, argsText) {
    if (argsText !== undefined) {
      headers['content-type'] = 'application/json';
      return argsText;
    }
    if (FormDataType && args instanceof FormDataType) {
      throw new TypeError('FormData cannot be sent to the host; pass bytes or JSON');
    }
    let bytes = ownBytes(args);
    if (!bytes && blobBytes && brand(blobSize, args)) {
      // A Blob would reach native code as a blob reference; send its bytes.
      bytes = ownBytes(await apply(blobBytes, args, []));
      if (!bytes) throw new TypeError('Blob bytes could not be read');
    }
    if (bytes) {
      headers['content-type'] = 'application/octet-stream';
      return bytes;
    }
    headers['content-type'] = 'application/json';
    return wellFormedJson(toText(stringify(args === undefined ? {} : args)));
  }

  // Bytes of a reply sent as base64 text.
  function replyBytes(text) {
    if (fromBase64) return apply(fromBase64, U8, [text]).buffer;
    const bin = decode64(text);
    const out = new U8(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out.buffer;
  }

  function transportError(e) {
    throw 'IPC недоступен: ' + (e && e.message ? e.message : String(e));
  }
  // The host's reply comes as the error message of the engine's promise,
  // after REPLY_MARK (a failure of the engine itself has no mark); a value
  // the promise resolves with was never sent by the host.
  const REPLY_MARK = 'ovd:';
  const startsWith = String.prototype.startsWith;
  const sliceText = String.prototype.slice;
  function messageSettled(e) {
    const text = e && typeof e.message === 'string' ? e.message : null;
    if (text === null || !apply(startsWith, text, [REPLY_MARK])) return transportError(e);
    return messageReply(apply(sliceText, text, [REPLY_MARK.length]));
  }
  // The reply of the message road: "j" and JSON, "b" and base64 bytes, or
  // "e" and the JSON error text.
  function messageReply(reply) {
    if (typeof reply !== 'string' || reply.length === 0) throw 'IPC недоступен: ответ неверного вида';
    const tag = reply[0];
    const body = reply.slice(1);
    if (tag === 'j') return body ? JSON.parse(body) : null;
    if (tag === 'b') return replyBytes(body);
    let err = body;
    try {
      err = JSON.parse(body);
      // eslint-disable-next-line page/no-silent-catch -- an error text that is no JSON is thrown as it came
    } catch (_) {}
    throw err;
  }

  // Arguments the message road carries: anything but bytes, a Blob or form data.
  function plainArgs(args) {
    if (args === null || typeof args !== 'object') return true;
    if (FormDataType && args instanceof FormDataType) return false;
    return !ownBytes(args) && !(blobBytes && brand(blobSize, args));
  }

  // Small calls are most calls: the message road goes straight to the
  // engine's promise, without a further async step.
  // `options.argsJson`: the arguments as JSON the caller made, a text or its
  // UTF-8 bytes (a session of tens of megabytes keeps the bytes of its
  // unchanged parts). Bytes go as a POST: the engine copies a long text
  // posted as a message on the page's thread.
  function invoke(cmd, args, options) {
    const extra = options && options.headers;
    const made = options ? options.argsJson : undefined;
    if (made !== undefined && made !== null && typeof made !== 'string') {
      const bytes = ownBytes(made);
      if (!bytes) return Promise.reject(new TypeError('argsJson must be a text or bytes'));
      return viaPost(cmd, args, extra, bytes);
    }
    let text = typeof made === 'string' ? wellFormedJson(toText(made)) : undefined;
    if (postMessage && !extra) {
      try {
        if (text !== undefined || plainArgs(args)) {
          if (text === undefined) text = wellFormedJson(toText(stringify(args === undefined ? {} : args)));
          if (text.length <= MESSAGE_MAX)
            return apply(promiseThen, postMessage([IPC_KEY, toText(cmd), text]), [messageReply, messageSettled]);
        }
      } catch (e) {
        return Promise.reject(e);
      }
    }
    return viaPost(cmd, args, extra, text);
  }

  async function viaPost(cmd, args, extra, argsText) {
    const headers = createObject(null);
    if (extra) {
      const entries =
        typeof Headers !== 'undefined' && extra instanceof Headers ? extra.entries() : Object.entries(extra);
      for (const [k, v] of entries) headers[String(k).toLowerCase()] = String(v);
    }
    const body = await encodeArgs(args, headers, argsText);
    // A body past the host's cap is refused here, before the engine copies
    // it over to the host, with the host's own words.
    const over =
      typeof body === 'string'
        ? utf8Over(body, BODY_MAX)
        : (brand(bufferLength, body) ? apply(bufferLength, body, []) : apply(typedLength, body, [])) > BODY_MAX;
    if (over) throw TOO_LARGE;
    headers['x-ovd-ipc'] = IPC_KEY;
    let res;
    try {
      const init = createObject(null);
      init.method = 'POST';
      init.body = body;
      init.headers = headers;
      init.cache = 'no-store';
      res = await nativeFetch(IPC + encodeURIComponent(String(cmd)), init);
    } catch (e) {
      throw 'IPC недоступен: ' + (e && e.message ? e.message : String(e));
    }
    const type = res.headers.get('content-type') || '';
    if (!res.ok) {
      const text = await res.text();
      let err = text;
      try {
        err = JSON.parse(text);
        // eslint-disable-next-line page/no-silent-catch -- an error text that is no JSON is thrown as it came
      } catch (_) {}
      throw err;
    }
    if (type.startsWith('application/octet-stream')) return res.arrayBuffer();
    const text = await res.text();
    return text ? JSON.parse(text) : null;
  }

  // Events: handlers by name; payloads that arrive before anyone listens to
  // their name are kept (a few hundred per name) and handed to the first listener.
  const handlers = new Map();
  const early = new Map();
  let nextId = 1;
  function dispatch(name, payload) {
    const hs = handlers.get(name);
    if (!hs || hs.size === 0) {
      let q = early.get(name);
      if (!q) early.set(name, (q = []));
      if (q.length < 512) q.push(payload);
      return;
    }
    for (const fn of Array.from(hs.values())) {
      try {
        fn({ event: name, id: 0, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }
  // Events the host had to drop (its queue is bounded) are told after the
  // batch as one LOST_EVENT: its payload counts them in all and by name.
  const LOST_EVENT = 'ovd-events-lost';
  function deliver(batch, lost) {
    for (const [name, payload] of batch) dispatch(name, payload);
    if (!lost) return;
    let total = 0;
    for (const name of Object.keys(lost)) total += lost[name];
    console.warn('ovdHost: events lost before delivery:', total, JSON.stringify(lost));
    dispatch(LOST_EVENT, { lost: total, events: lost });
  }
  Object.defineProperty(window, '__ovdHostDeliver', {
    value: deliver,
    writable: false,
    configurable: false,
    enumerable: false,
  });
  async function listen(name, handler) {
    name = String(name);
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    const id = nextId++;
    let hs = handlers.get(name);
    if (!hs) handlers.set(name, (hs = new Map()));
    hs.set(id, handler);
    try {
      await invoke('plugin:event|listen', { event: name, handler: id });
    } catch (e) {
      hs.delete(id);
      throw e;
    }
    const q = early.get(name);
    if (q) {
      early.delete(name);
      for (const p of q) dispatch(name, p);
    }
    return () => {
      const set = handlers.get(name);
      if (set) set.delete(id);
      invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
    };
  }

  const currentWindow = Object.freeze({
    label: 'main',
    isFullscreen: () => invoke('plugin:window|is_fullscreen', { label: 'main' }),
    setFullscreen: (value) => invoke('plugin:window|set_fullscreen', { label: 'main', value: !!value }),
    minimize: () => invoke('plugin:window|minimize', { label: 'main' }),
    close: () => invoke('plugin:window|close', { label: 'main' }),
    holdClose: (hold) => invoke('plugin:window|hold_close', { label: 'main', hold: !!hold }),
    toggleMaximize: () => invoke('plugin:window|internal_toggle_maximize', { label: 'main' }),
  });

  const fsApi = Object.freeze({
    exists: (path) => invoke('plugin:fs|exists', { path }),
    readTextFile: (path) => invoke('plugin:fs|read_text_file', { path }),
    writeTextFile: (path, data, options) =>
      invoke('plugin:fs|write_text_file', { path, data: String(data), options: options || {} }),
    // A file may be large: its bytes come back as a POST reply, which moves
    // them without base64 or copies of a text (faster past about a megabyte).
    readFile: async (path) => new Uint8Array(await viaPost('plugin:fs|read_file', { path })),
    writeFile: async (path, data, options) => {
      if (typeof Blob !== 'undefined' && data instanceof Blob) data = await data.arrayBuffer();
      const bytes = data instanceof ArrayBuffer ? data : ArrayBuffer.isView(data) ? data : new Uint8Array(data || []);
      return invoke('plugin:fs|write_file', bytes, {
        headers: {
          'x-ovd-path': encodeURIComponent(wellFormedText(path)),
          'x-ovd-create-new': options && options.createNew ? '1' : '0',
        },
      });
    },
    copyFile: (fromPath, toPath) => invoke('plugin:fs|copy_file', { fromPath, toPath }),
    mkdir: (path, options) => invoke('plugin:fs|mkdir', { path, options: options || {} }),
    readDir: (path) => invoke('plugin:fs|read_dir', { path }),
    stat: (path) => invoke('plugin:fs|stat', { path }),
    remove: (path, options) => invoke('plugin:fs|remove', { path, options: options || {} }),
  });

  const api = {
    invoke,
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
    dialog: Object.freeze({
      open: (options) => invoke('plugin:dialog|open', { options: options || {} }),
      save: (options) => invoke('plugin:dialog|save', { options: options || {} }),
    }),
    fs: fsApi,
    path: Object.freeze({
      documentDir: () => invoke('plugin:path|resolve_directory', { directory: 'document' }),
      join: (...paths) => invoke('plugin:path|join', { paths }),
      dirname: (path) => invoke('plugin:path|dirname', { path }),
      basename: (path, ext) => invoke('plugin:path|basename', { path, ext: ext == null ? null : String(ext) }),
    }),
    opener: Object.freeze({
      openUrl: (url) => invoke('plugin:opener|open_url', { url: String(url) }),
      openPath: (path) => invoke('plugin:opener|open_path', { path: String(path) }),
    }),
    process: Object.freeze({
      relaunch: () => invoke('plugin:process|restart', {}),
      restart: () => invoke('plugin:process|restart', {}),
      exit: (code) => invoke('plugin:process|exit', { code: code | 0 }),
    }),
    // Addresses fixed at build time (a test build points them at the
    // loopback stand-in); the page reads them instead of its own defaults.
    config: Object.freeze({
      apiBase: '@API_BASE@',
      photonBase: '@PHOTON_BASE@',
      nominatimBase: '@NOMINATIM_BASE@',
      osrmBase: '@OSRM_BASE@',
      yandexMapsBase: '@YANDEX_MAPS_BASE@',
      googleMapsBase: '@GOOGLE_MAPS_BASE@',
    }),
    app: Object.freeze({
      getVersion: () => invoke('plugin:app|version', {}),
      getName: () => invoke('plugin:app|name', {}),
    }),
  };
  Object.defineProperty(window, 'ovdHost', { value: Object.freeze(api), writable: false, configurable: false });

  // Links meant for a browser leave the page: target _blank, or Ctrl/Shift held.
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    let url;
    try {
      url = new URL(a.href, location.href);
      // eslint-disable-next-line page/no-silent-catch -- a link that is no address stays with the page
    } catch (_) {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    if (a.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
