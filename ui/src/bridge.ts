// The one module that knows how the page reaches the backend. Two transports:
//
//   desktop window  window.webkit.messageHandlers.ferrolune.postMessage(JSON.stringify({cmd, args}))
//                   answers a promise with the JSON result text, or rejects with the error text;
//                   the host delivers events by calling window.__ferroluneEmit(name, payload).
//   serve mode      POST /api/invoke/<cmd> with the JSON arguments; events arrive as Server-Sent
//                   Events on /api/events. Both carry the run's token as the cookie the server set
//                   when the address it printed (which holds the token) was first loaded.
//
//   const summary = await bridge.invoke('get_tree_summary', {});   // parsed JSON, untyped here
//   const stop = bridge.listen('scan://progress', (payload) => …);
//
// Everything above this module sees parsed JSON values and error texts; typing them is the job of
// lib/commands.ts.

/** A failed command. `text` is what the backend said: IpcError JSON, or plain text. */
export class BridgeError extends Error {
  readonly text: string;
  constructor(text: string) {
    super(text);
    this.name = 'BridgeError';
    this.text = text;
  }
}

type Listener = (payload: unknown) => void;

/** How an export of the report to PDF ended. */
export type PdfExport =
  | { kind: 'saved'; path: string } // the window wrote the PDF file the user chose
  | { kind: 'cancelled' } // the user closed the window's file chooser
  | { kind: 'printing' } // the browser prints the report's new tab
  | { kind: 'blocked' }; // the browser refused to open a new tab

/** What a file is chosen for in the window's file chooser. */
export type FilePurpose = 'save_snapshot' | 'load_snapshot' | 'save_report';

/** Whether this page may reach the backend: the window always may; a browser needs the run's token. */
export type Access = 'granted' | 'refused';

interface WebkitHandler {
  postMessage(message: string): Promise<unknown>;
}

interface HostWindow {
  webkit?: { messageHandlers?: { ferrolune?: WebkitHandler } };
  __ferroluneEmit?: (name: string, payload: unknown) => void;
  __ferroluneQueue?: Array<[string, unknown]>;
}

const FOLDER_PARAM = 'folder';
const EVENT_NAMES = ['scan://progress', 'scan://done'] as const;

const listeners = new Map<string, Set<Listener>>();
/** Events the window delivered before this module ran, kept for the first listeners of their name. */
const early: Array<[string, unknown]> = [];

function dispatch(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  for (const fn of [...set]) fn(payload);
}

/** Event payloads may arrive as JSON text or as values; both end up as values. */
function decodePayload(payload: unknown): unknown {
  if (typeof payload !== 'string') return payload;
  try {
    return JSON.parse(payload) as unknown;
  } catch {
    return payload;
  }
}

function parseResult(text: unknown): unknown {
  if (typeof text !== 'string') return text ?? null;
  if (text === '') return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new BridgeError(`malformed reply: ${text.slice(0, 200)}`);
  }
}

function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}

interface Transport {
  readonly desktop: boolean;
  access(): Access;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  start(): void;
}

function desktopTransport(handler: WebkitHandler, host: HostWindow): Transport {
  return {
    desktop: true,
    access: () => 'granted',
    async invoke(cmd, args) {
      let reply: unknown;
      try {
        reply = await handler.postMessage(JSON.stringify({ cmd, args }));
      } catch (reason) {
        throw new BridgeError(rejectionText(reason));
      }
      return parseResult(reply);
    },
    start() {
      early.push(...(host.__ferroluneQueue ?? []).splice(0));
      host.__ferroluneEmit = (name, payload) => dispatch(name, decodePayload(payload));
    },
  };
}

function serveTransport(): Transport {
  // Set by the first refusal: the page was opened without the address that carries the token (or
  // keeps the cookie of an earlier run), and every command will be refused alike.
  let refused = false;
  return {
    desktop: false,
    access: () => (refused ? 'refused' : 'granted'),
    async invoke(cmd, args) {
      let response: Response;
      try {
        response = await fetch(`/api/invoke/${encodeURIComponent(cmd)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(args),
        });
      } catch (reason) {
        throw new BridgeError(`backend unreachable: ${rejectionText(reason)}`);
      }
      const text = await response.text();
      if (response.status === 200) return parseResult(text);
      if (response.status === 401) refused = true;
      throw new BridgeError(text.trim() || `HTTP ${response.status}`);
    },
    start() {
      const source = new EventSource('/api/events');
      for (const name of EVENT_NAMES) {
        source.addEventListener(name, (event) => {
          dispatch(name, decodePayload((event as MessageEvent<string>).data));
        });
      }
    },
  };
}

/** A request of a browser's page to one of the server's file routes; rejects with what it said. */
async function post(url: string, type: string, body: BodyInit | null): Promise<Response> {
  let response: Response;
  try {
    response = await fetch(url, { method: 'POST', headers: { 'Content-Type': type }, body });
  } catch (reason) {
    throw new BridgeError(`backend unreachable: ${rejectionText(reason)}`);
  }
  if (response.status === 200) return response;
  throw new BridgeError((await response.text()).trim() || `HTTP ${response.status}`);
}

let transport: Transport | null = null;

function current(): Transport {
  if (transport) return transport;
  const host = window as unknown as HostWindow;
  const handler = host.webkit?.messageHandlers?.ferrolune;
  transport = handler ? desktopTransport(handler, host) : serveTransport();
  transport.start();
  return transport;
}

export const bridge = {
  /** True inside the desktop window, false in a browser (serve mode). */
  isDesktop(): boolean {
    return current().desktop;
  },

  /** Whether commands reach the backend: not in a browser whose commands the server refused for
   * want of this run's token (known after the first command). */
  access(): Access {
    return current().access();
  },

  /** Runs a backend command; resolves with its parsed JSON result, rejects with a BridgeError. */
  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return current().invoke(cmd, args);
  },

  /** Calls `fn` with each payload of the event `name`; the returned function unsubscribes. */
  listen(name: string, fn: Listener): () => void {
    current();
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    set.add(fn);
    if (early.some(([queued]) => queued === name)) {
      // After the current task, so that every listener registered alongside this one gets them too.
      queueMicrotask(() => {
        for (const entry of early.filter(([queued]) => queued === name)) {
          early.splice(early.indexOf(entry), 1);
          dispatch(name, decodePayload(entry[1]));
        }
      });
    }
    return () => {
      set.delete(fn);
    };
  },

  /**
   * The folder the program was started on (`ferrolune FOLDER`, `ferrolune serve FOLDER`), from
   * the address, once: the parameter is taken out, so that a reload does not scan again.
   */
  takeLaunchFolder(): string | null {
    const url = new URL(window.location.href);
    const folder = url.searchParams.get(FOLDER_PARAM);
    if (folder === null) return null;
    url.searchParams.delete(FOLDER_PARAM);
    window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
    return folder || null;
  },

  /** The window title; in a browser the tab title. */
  setTitle(title: string): void {
    document.title = title;
    if (current().desktop)
      void current()
        .invoke('window_set_title', { title })
        .catch(() => undefined);
  },

  /** Starts moving the window with the pointer; nothing in a browser. */
  startDrag(): Promise<void> {
    if (!current().desktop) return Promise.resolve();
    return current()
      .invoke('window_start_drag', {})
      .then(() => undefined);
  },

  /** Maximises or restores the window; nothing in a browser. */
  toggleMaximize(): Promise<void> {
    if (!current().desktop) return Promise.resolve();
    return current()
      .invoke('window_toggle_maximize', {})
      .then(() => undefined);
  },

  /** Puts `text` on the clipboard: the desktop's, through the window, or the browser's. */
  async copyText(text: string): Promise<void> {
    if (current().desktop) {
      await current().invoke('clipboard_set_text', { text });
      return;
    }
    await navigator.clipboard.writeText(text);
  },

  /** True when the host offers native folder and file choosers (the desktop window). */
  hasFolderChooser(): boolean {
    return current().desktop;
  },

  /**
   * Turns a report document into a PDF. In the window the host asks for the file and prints the
   * report into it. In a browser the report opens in a new tab, laid out by its print rules, and
   * the browser's print starts there; its dialog saves the PDF.
   */
  async exportPdf(html: string): Promise<PdfExport> {
    if (current().desktop) {
      const answer = await current().invoke('window_export_pdf', { html });
      return typeof answer === 'string' ? { kind: 'saved', path: answer } : { kind: 'cancelled' };
    }
    const tab = window.open('', '_blank');
    if (!tab) return { kind: 'blocked' };
    tab.document.open();
    tab.document.write(html);
    tab.document.close();
    tab.focus();
    tab.print();
    return { kind: 'printing' };
  },

  /**
   * The window's file chooser for a snapshot or a report (starting in the documents folder): the
   * chosen path, or null when the user cancelled. Only in the window (hasFolderChooser).
   */
  async chooseFile(purpose: FilePurpose, suggestedName: string | null): Promise<string | null> {
    const answer = await current().invoke('dialog_choose_file', { purpose, suggestedName });
    return typeof answer === 'string' ? answer : null;
  },

  /**
   * In a browser: has the server make a file (the current tree's snapshot, which takes no
   * arguments, or the report for the arguments given) and saves it through the browser's
   * downloads as `name`.
   */
  async download(what: 'snapshot' | 'report', args: Record<string, unknown> | null, name: string): Promise<void> {
    const response = await post(
      `/api/download/${what}?name=${encodeURIComponent(name)}`,
      'application/json',
      args === null ? null : JSON.stringify(args),
    );
    const url = URL.createObjectURL(await response.blob());
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    // The download has taken the bytes by the time the click returns in Chromium and Firefox; a
    // minute is ample for any other browser.
    window.setTimeout(() => URL.revokeObjectURL(url), 60_000);
  },

  /** In a browser: sends a snapshot file the user picked to the server, which loads it into `slot`. */
  async uploadSnapshot(file: Blob, slot: string, name: string): Promise<unknown> {
    const response = await post(
      `/api/upload/snapshot?slot=${encodeURIComponent(slot)}&name=${encodeURIComponent(name)}`,
      'application/octet-stream',
      file,
    );
    return parseResult(await response.text());
  },

  /** The host's folder chooser: the chosen path, or null when the user cancelled. */
  async openFolder(title: string, defaultPath: string | null): Promise<string | null> {
    const answer = await current().invoke('dialog_open_folder', { title, defaultPath });
    return typeof answer === 'string' ? answer : null;
  },
};
