// The page's only way to the core: commands, events, the window and the folder dialog.
//
// Two transports sit behind one small API, chosen once when the page loads:
//
// * The product window (WebKitGTK). The page talks to the script-message handler named
//   `velk` (BRIDGE_HANDLER below):
//
//       window.webkit.messageHandlers.velk.postMessage({ cmd, args })
//
//   returns a Promise that resolves with the command's JSON result, or rejects with an Error
//   whose message is the JSON text of the core's error value (a JSON string). Commands are
//   the core's command names ("get_language", ...). Besides them the window answers these
//   reserved names, which contain a colon so they can never clash with a command:
//
//       "window:close"           args {}                      -> null
//       "window:minimize"        args {}                      -> null
//       "window:start-dragging"  args {}                      -> null (drag follows the pointer)
//       "dialog:folder"          args { title, defaultPath }  -> chosen folder (Windows form) or null
//
//   Events arrive as `window.dispatchEvent(new CustomEvent('core-event',
//   { detail: { event, payload } }))`.
//
// * The test harness (plain HTTP on the page's own origin): POST /invoke/<command> (200 with
//   the result or 400 with the JSON error string), GET /events (Server-Sent Events named after
//   the core's events), POST /window/<close|minimize|start-dragging> and POST /dialog/folder.
//
// Failed commands reject with the core's error value: a text, as a rule a translation key of
// the BACKEND group or a message to show unchanged.

export const BRIDGE_HANDLER = 'velk';
export const CORE_EVENT = 'core-event';

export const WINDOW_CLOSE = 'window:close';
export const WINDOW_MINIMIZE = 'window:minimize';
export const WINDOW_START_DRAGGING = 'window:start-dragging';
export const DIALOG_FOLDER = 'dialog:folder';

export type Unlisten = () => void;
export type EventHandler<T> = (payload: T) => void;

interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface WebKitHost {
  webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
}

interface CoreEventDetail {
  event: string;
  payload: unknown;
}

interface Transport {
  readonly kind: 'webkit' | 'harness';
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler<unknown>): Unlisten;
  listening(): Promise<void>;
  windowAction(action: 'close' | 'minimize' | 'start-dragging'): Promise<void>;
  pickFolder(title: string, defaultPath: string): Promise<string | null>;
}

// The core's error value is one JSON text; anything that does not parse is shown as it came.
function errorValueFrom(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function scriptMessageHandler(): ScriptMessageHandler | undefined {
  return (window as unknown as WebKitHost).webkit?.messageHandlers?.[BRIDGE_HANDLER];
}

function webkitTransport(handler: ScriptMessageHandler): Transport {
  const post = async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    try {
      return await handler.postMessage({ cmd, args });
    } catch (error) {
      throw errorValueFrom(error instanceof Error ? error.message : String(error));
    }
  };
  const actions = {
    close: WINDOW_CLOSE,
    minimize: WINDOW_MINIMIZE,
    'start-dragging': WINDOW_START_DRAGGING,
  } as const;
  return {
    kind: 'webkit',
    invoke: post,
    listen(event, handler) {
      const onCoreEvent = (e: Event) => {
        const detail = (e as CustomEvent<CoreEventDetail>).detail;
        if (detail && detail.event === event) handler(detail.payload);
      };
      window.addEventListener(CORE_EVENT, onCoreEvent);
      return () => window.removeEventListener(CORE_EVENT, onCoreEvent);
    },
    // The window runs the event script in the page: a listener hears every event from the
    // moment it is added.
    listening: () => Promise.resolve(),
    async windowAction(action) {
      await post(actions[action], {});
    },
    async pickFolder(title, defaultPath) {
      const folder = await post(DIALOG_FOLDER, { title, defaultPath });
      return typeof folder === 'string' ? folder : null;
    },
  };
}

function harnessTransport(): Transport {
  // One event stream for the whole page, opened with the first subscription. EventSource
  // reconnects by itself should the stream drop.
  let source: EventSource | null = null;
  // The harness registers a stream before it answers it, so an open stream hears every event
  // from then on; until it opens, events go past the page unheard.
  let opened: Promise<void> = Promise.resolve();
  const stream = () => {
    if (source === null) {
      const es = new EventSource('/events');
      opened = new Promise((resolve) => es.addEventListener('open', () => resolve(), { once: true }));
      source = es;
    }
    return source;
  };

  const postJson = async (path: string, body: unknown): Promise<Response> => {
    try {
      return await fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
    } catch (error) {
      throw error instanceof Error ? error.message : String(error);
    }
  };

  return {
    kind: 'harness',
    async invoke(command, args) {
      const response = await postJson(`/invoke/${encodeURIComponent(command)}`, args);
      const text = await response.text();
      if (response.ok) return text === '' ? null : (JSON.parse(text) as unknown);
      throw errorValueFrom(text);
    },
    listen(event, handler) {
      const onMessage = (e: MessageEvent<string>) => handler(e.data === '' ? null : JSON.parse(e.data));
      const es = stream();
      es.addEventListener(event, onMessage as EventListener);
      return () => es.removeEventListener(event, onMessage as EventListener);
    },
    listening: () => opened,
    async windowAction(action) {
      await postJson(`/window/${action}`, {});
    },
    async pickFolder(title, defaultPath) {
      const response = await postJson('/dialog/folder', { title, defaultPath });
      const folder: unknown = await response.json();
      return typeof folder === 'string' ? folder : null;
    },
  };
}

let transport: Transport | null = null;

function current(): Transport {
  if (!transport) {
    const handler = scriptMessageHandler();
    transport = handler ? webkitTransport(handler) : harnessTransport();
  }
  return transport;
}

// Whether the page runs in the test harness rather than in the product window.
export function isHarness(): boolean {
  return current().kind === 'harness';
}

// Runs a core command; resolves with its JSON result, rejects with the core's error value.
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().invoke(command, args) as Promise<T>;
}

// Calls the handler with each payload of the named core event until the returned function
// is called.
export function listen<T>(event: string, handler: EventHandler<T>): Unlisten {
  return current().listen(event, handler as EventHandler<unknown>);
}

// Settles once every subscription made so far hears the core's events. A page that
// subscribes and then reads the core's state waits for it in between, so that no event can
// fall between the subscription and the read.
export function listening(): Promise<void> {
  return current().listening();
}

export function closeWindow(): Promise<void> {
  return current().windowAction('close');
}

export function minimizeWindow(): Promise<void> {
  return current().windowAction('minimize');
}

// Starts moving the window with the pointer; call it from a primary-button press.
export function startDragging(): Promise<void> {
  return current().windowAction('start-dragging');
}

// Opens the platform's folder picker; resolves with the chosen folder or null when cancelled.
export function pickFolder(title: string, defaultPath: string): Promise<string | null> {
  return current().pickFolder(title, defaultPath);
}

// Tests only: forget the chosen transport so the next call chooses again.
export function resetBridgeForTests(): void {
  transport = null;
}
