// Typed access to the C++ back end through the bridge that the host injects into every page
// before the page's own scripts run (src/main/bridge.js). The commands themselves are in api.ts.

/** What a bridge listener receives. */
export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface BridgeFetchInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string | null;
}

export interface BridgeFetchResponse {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  body: string;
}

/** The object the host installs as `window.__CORVANE__`. */
export interface CorvaneBridge {
  /** Resolves with the command's JSON result; rejects with its error text as a plain string. */
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Returns a function that removes the listener. */
  listen(event: string, callback: (message: BridgeEvent) => void): () => void;
  /** A request made by the back end, for the addresses it allows. */
  fetch(url: string, init?: BridgeFetchInit): Promise<BridgeFetchResponse>;
}

declare global {
  interface Window {
    __CORVANE__?: CorvaneBridge;
  }
}

export const BACK_END_UNAVAILABLE = 'The Corvane back end is not available';

// Looked up on every call, not once: the host installs it before the page runs, but a page that
// somehow runs without it must still get a clear error rather than a crash.
function bridge(): CorvaneBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__CORVANE__;
}

function asText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

/**
 * Runs a back-end command. Resolves with its result; rejects with its error text as a plain
 * string (never an Error object), so callers can show it as it is.
 */
export function invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  const api = bridge();
  if (!api) return Promise.reject(BACK_END_UNAVAILABLE);
  return new Promise<unknown>((resolve) => resolve(api.invoke(name, args ?? {}))).then(
    (result) => result as T,
    (error: unknown) => Promise.reject(asText(error)),
  );
}

/** Calls `callback` with the payload of every `event`; returns a function that stops it. */
export function listen<T>(event: string, callback: (payload: T) => void): () => void {
  const api = bridge();
  if (!api) return () => {};
  return api.listen(event, (message) => callback(message.payload as T));
}
