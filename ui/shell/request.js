// The one road for the page's requests to servers outside the program (the
// maker's server, the geocoders, the router, the raster catalogue): every
// feature sends through `request`, so every exchange ends.
//
//   const PULL = requestKind({ service: 'Сервер синхронизации', deadlineMs: 60000, maxBytes: 64 * MiB });
//   const { status, ok, reply } = await request(PULL, url, { headers, read: 'json' });
//
// - One deadline for the whole exchange, the body included: a server that
//   sends its headers and then stalls, or trickles a byte a second, is given
//   up on like one that never answers.
// - A cap on the body's size, checked against the declared length at once
//   and against the bytes while they arrive: an oversized answer is refused
//   before it fills the page's memory or holds its thread in a parse.
// - Every end that is not a whole answer aborts the fetch, so the engine
//   drops the connection instead of keeping it busy for a reply nobody reads.
// - A lane: a newer request of the same lane cancels the older one.
// - A failure is a RequestError whose message is one Russian sentence naming
//   the service; `reason` tells the caller what happened ("deadline",
//   "network", "too-big", "unreadable", "superseded", "aborted"); `cancelled` is true for
//   the last two, which the caller drops without a word.

export const MiB = 1024 * 1024;

export class RequestError extends Error {
  constructor(reason, text) {
    super(text);
    this.name = 'RequestError';
    this.reason = reason;
    this.cancelled = reason === 'superseded' || reason === 'aborted';
  }
}

// A kind of request: `service` (the name the user reads, a masculine noun
// phrase: "Сервис поиска Photon"), `deadlineMs` (0: none), `maxBytes`, and
// optionally `lane` (requests of one lane supersede each other).
export function requestKind({ service, deadlineMs, maxBytes, lane = null }) {
  if (!service || !(maxBytes > 0) || !(deadlineMs >= 0))
    throw new TypeError('request kind: service, deadlineMs and maxBytes');
  return Object.freeze({ service, deadlineMs, maxBytes, lane });
}

const sizeText = (bytes) =>
  bytes >= MiB ? Math.round(bytes / MiB) + ' МБ' : Math.max(1, Math.round(bytes / 1024)) + ' КБ';

export function failureText(kind, reason, deadlineMs, maxBytes) {
  switch (reason) {
    case 'deadline':
      return kind.service + ' не ответил за ' + Math.max(1, Math.round(deadlineMs / 1000)) + ' с';
    case 'too-big':
      return kind.service + ' прислал слишком большой ответ (больше ' + sizeText(maxBytes) + ')';
    case 'unreadable':
      return kind.service + ' прислал ответ, который не читается';
    case 'superseded':
      return 'Запрос заменён новым';
    case 'aborted':
      return 'Запрос отменён';
    default:
      return kind.service + ' недоступен';
  }
}

// The newest request of each lane: its stop function.
const lanes = new Map();

// Cancels the request of a lane, if one is running.
export function cancelLane(lane) {
  const stop = lanes.get(lane);
  if (stop) stop('superseded');
}

// opts: method, headers, body, cache (as for fetch); read: "json", "text" or
// none (the body is then dropped unread); signal (the caller's abort);
// deadlineMs and maxBytes in place of the kind's; lane in place of the
// kind's (null: none); fetch in place of the page's own; strict: a JSON
// body that does not parse is a failure ("unreadable").
// Answers {status, ok (2xx), reply, unreadable}: reply is the parsed JSON or
// the text, null for a JSON body that does not parse (unreadable true).
export async function request(kind, url, opts = {}) {
  const ms = opts.deadlineMs !== undefined ? opts.deadlineMs : kind.deadlineMs;
  const cap = opts.maxBytes !== undefined ? opts.maxBytes : kind.maxBytes;
  const lane = opts.lane !== undefined ? opts.lane : kind.lane;
  const ctl = new AbortController();
  let why = null;
  let wake = null;
  // Settles when the exchange is given up, whatever the engine does with
  // the abort: every wait below races it.
  const stopped = new Promise((resolve, reject) => {
    wake = reject;
  });
  stopped.catch(() => {
    /* raced below */
  });
  const stop = (reason) => {
    if (why) return;
    why = reason;
    wake(new RequestError(reason, failureText(kind, reason, ms, cap)));
    try {
      ctl.abort();
      // eslint-disable-next-line page/no-silent-catch -- an engine that refuses the abort: the race above has ended the wait already
    } catch (e) {}
  };
  const within = (p) => Promise.race([p, stopped]);
  if (lane) {
    const older = lanes.get(lane);
    if (older) older('superseded');
    lanes.set(lane, stop);
  }
  const outer = opts.signal || null;
  const onOuter = () => stop('aborted');
  if (outer) {
    if (outer.aborted) onOuter();
    else outer.addEventListener('abort', onOuter, { once: true });
  }
  const timer = ms > 0 ? setTimeout(() => stop('deadline'), ms) : null;
  let reader = null;
  try {
    if (why) await stopped;
    const init = { signal: ctl.signal };
    for (const k of ['method', 'headers', 'body', 'cache']) if (opts[k] !== undefined) init[k] = opts[k];
    let res;
    try {
      res = await within((opts.fetch || globalThis.fetch)(url, init));
    } catch (e) {
      if (e instanceof RequestError) throw e;
      // The engine's own text ("Load failed", "fetch failed") means nothing to the user.
      throw new RequestError('network', failureText(kind, 'network', ms, cap));
    }
    const status = res.status;
    const ok = status >= 200 && status < 300;
    if (!opts.read) {
      if (res.body && typeof res.body.cancel === 'function') res.body.cancel().catch(() => {});
      return { status, ok, reply: null, unreadable: false };
    }
    const declared = Number(res.headers && res.headers.get ? res.headers.get('content-length') : NaN);
    if (Number.isFinite(declared) && declared > cap) {
      stop('too-big');
      await stopped;
    }
    let text;
    try {
      if (res.body && typeof res.body.getReader === 'function') {
        reader = res.body.getReader();
        const decoder = new TextDecoder('utf-8');
        const parts = [];
        let size = 0;
        for (;;) {
          const { done, value } = await within(reader.read());
          if (done) break;
          size += value.byteLength;
          if (size > cap) {
            stop('too-big');
            await stopped;
          }
          parts.push(decoder.decode(value, { stream: true }));
        }
        parts.push(decoder.decode());
        text = parts.join('');
      } else if (typeof res.text === 'function') {
        // No stream to count (an empty body, or a response of a stand-in):
        // read whole, under the deadline.
        text = await within(res.text());
        if (text.length > cap) {
          stop('too-big');
          await stopped;
        }
      } else {
        const reply = await within(
          res.json().then(
            (v) => v,
            () => undefined
          )
        );
        if (reply === undefined && opts.strict)
          throw new RequestError('unreadable', failureText(kind, 'unreadable', ms, cap));
        return { status, ok, reply: reply === undefined ? null : reply, unreadable: reply === undefined };
      }
    } catch (e) {
      if (e instanceof RequestError) throw e;
      if (why) await stopped;
      // The connection broke in the middle of the body.
      throw new RequestError('network', failureText(kind, 'network', ms, cap));
    }
    if (opts.read === 'text') return { status, ok, reply: text, unreadable: false };
    try {
      return { status, ok, reply: JSON.parse(text), unreadable: false };
    } catch (e) {
      if (opts.strict) throw new RequestError('unreadable', failureText(kind, 'unreadable', ms, cap));
      return { status, ok, reply: null, unreadable: true };
    }
  } finally {
    clearTimeout(timer);
    if (outer) outer.removeEventListener('abort', onOuter);
    if (lane && lanes.get(lane) === stop) lanes.delete(lane);
    if (why && reader) reader.cancel().catch(() => {});
  }
}
