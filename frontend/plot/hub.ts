// Client of the Plot service's real-time hub /plotHub (JSON hub protocol, records ended by
// 0x1E). It reconnects by itself after every drop until it is disconnected.
import { getPlotOrigin, getPlotToken } from "./origin";

export const RECORD_SEPARATOR = "\u001e";
const HANDSHAKE_TIMEOUT_MS = 5000;
const HEARTBEAT_MS = 10_000;
const RECONNECT_BASE_MS = 500;
const RECONNECT_MAX_MS = 5000;

export type HubHandler = (argument: unknown) => void;
export type ConnectionHandler = (connected: boolean) => void;

/** The delay before reconnect attempt n (0-based): 500 × 2^n ms, at most 5000 ms. */
export function reconnectDelay(attempt: number): number {
  return Math.min(RECONNECT_BASE_MS * 2 ** attempt, RECONNECT_MAX_MS);
}

/** Splits one WebSocket message into hub records; blank and malformed pieces are skipped. */
export function parseHubRecords(text: string): unknown[] {
  const out: unknown[] = [];
  for (const piece of text.split(RECORD_SEPARATOR)) {
    if (piece.trim() === "") continue;
    try {
      out.push(JSON.parse(piece));
    } catch {
      // A malformed record is skipped silently.
    }
  }
  return out;
}

export interface PlotHubOptions {
  getOrigin?: () => string;
  getToken?: () => string;
}

export class PlotHubClient {
  ws: WebSocket | null = null;
  handlers = new Map<string, Set<HubHandler>>();
  connectionHandlers = new Set<ConnectionHandler>();
  reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  heartbeatTimer: ReturnType<typeof setInterval> | null = null;
  handshakeTimer: ReturnType<typeof setTimeout> | null = null;
  reconnectAttempt = 0;
  connectionGeneration = 0;
  intentionallyStopped = false;
  private _isConnected = false;
  /** Rejects the connect() still waiting for its handshake, once something supersedes it. */
  private abandonPending: ((reason: string) => void) | null = null;
  private readonly getOrigin: () => string;
  private readonly getToken: () => string;

  constructor(options: PlotHubOptions = {}) {
    this.getOrigin = options.getOrigin ?? getPlotOrigin;
    this.getToken = options.getToken ?? getPlotToken;
  }

  get isConnected(): boolean {
    return this._isConnected;
  }

  /** Listens to one hub target; the caller names the shape its argument has on the wire. */
  on<T = unknown>(target: string, handler: (argument: T) => void): () => void {
    const listener = handler as HubHandler;
    let set = this.handlers.get(target);
    if (!set) {
      set = new Set();
      this.handlers.set(target, set);
    }
    set.add(listener);
    return () => {
      this.handlers.get(target)?.delete(listener);
    };
  }

  onConnectionChange(handler: ConnectionHandler): () => void {
    this.connectionHandlers.add(handler);
    return () => {
      this.connectionHandlers.delete(handler);
    };
  }

  resetHandlers(): void {
    this.handlers.clear();
  }

  resetConnectionHandlers(): void {
    this.connectionHandlers.clear();
  }

  invoke(target: string, ...args: unknown[]): void {
    if (!this.ws || !this._isConnected) throw new Error("PlotHub is not connected");
    this.ws.send(JSON.stringify({ type: 1, target, arguments: args }) + RECORD_SEPARATOR);
  }

  disconnect(): void {
    this.intentionallyStopped = true;
    this.connectionGeneration++;
    this.supersedePending("PlotHub connection was stopped");
    this.clearTimer("reconnectTimer");
    this.clearTimer("handshakeTimer");
    this.stopHeartbeat();
    const socket = this.ws;
    this.ws = null;
    closeQuietly(socket);
    const was = this._isConnected;
    this._isConnected = false;
    if (was) this.notifyConnection(false);
  }

  connect(): Promise<void> {
    this.intentionallyStopped = false;
    const generation = ++this.connectionGeneration;
    this.supersedePending("PlotHub connection was replaced by a newer one");
    // An armed retry would otherwise fire later and close the socket opened here.
    this.clearTimer("reconnectTimer");
    const previous = this.ws;
    this.ws = null;
    closeQuietly(previous);
    this._isConnected = false;
    this.clearTimer("handshakeTimer");
    this.stopHeartbeat();

    return new Promise<void>((resolve, reject) => {
      let settled = false;
      const succeed = () => {
        if (!settled) {
          settled = true;
          if (this.abandonPending === fail) this.abandonPending = null;
          resolve();
        }
      };
      const fail = (message: string | Error) => {
        if (!settled) {
          settled = true;
          if (this.abandonPending === fail) this.abandonPending = null;
          reject(typeof message === "string" ? new Error(message) : message);
        }
      };
      this.abandonPending = fail;

      const origin = this.getOrigin();
      if (!origin) {
        fail("Plot runtime is not bound");
        this.scheduleReconnect();
        return;
      }
      // A browser WebSocket cannot carry headers: the token goes as the query key SignalR
      // clients use, which the service never logs.
      const token = this.getToken();
      const url = origin.replace(/^http/, "ws") + "/plotHub" + (token ? `?access_token=${encodeURIComponent(token)}` : "");
      let socket: WebSocket;
      try {
        socket = new WebSocket(url);
      } catch (e) {
        fail(e instanceof Error ? e : new Error(String(e)));
        this.scheduleReconnect();
        return;
      }
      this.ws = socket;
      const counts = () => generation === this.connectionGeneration && this.ws === socket;
      let handshakeDone = false;

      socket.onopen = () => {
        if (!counts()) return;
        socket.send(JSON.stringify({ protocol: "json", version: 1 }) + RECORD_SEPARATOR);
        this.handshakeTimer = setTimeout(() => {
          this.handshakeTimer = null;
          if (!counts() || handshakeDone) return;
          fail("PlotHub SignalR handshake timed out");
          closeQuietly(socket);
        }, HANDSHAKE_TIMEOUT_MS);
      };

      socket.onmessage = (event: MessageEvent) => {
        if (!counts()) return;
        const text = typeof event.data === "string" ? event.data : "";
        for (const record of parseHubRecords(text)) {
          if (!counts()) return;
          if (!handshakeDone) {
            handshakeDone = true;
            this.clearTimer("handshakeTimer");
            const error = (record as { error?: unknown } | null)?.error;
            if (typeof error === "string" && error !== "") {
              fail(`PlotHub SignalR handshake failed: ${error}`);
              closeQuietly(socket);
              return;
            }
            this._isConnected = true;
            this.reconnectAttempt = 0;
            this.startHeartbeat(socket, generation);
            this.notifyConnection(true);
            succeed();
            continue;
          }
          this.dispatch(record);
        }
      };

      socket.onclose = () => {
        if (!counts()) return;
        this.ws = null;
        this.clearTimer("handshakeTimer");
        this.stopHeartbeat();
        if (this._isConnected) {
          this._isConnected = false;
          this.notifyConnection(false);
        }
        fail("PlotHub connection closed during startup");
        if (!this.intentionallyStopped) this.scheduleReconnect();
      };

      socket.onerror = () => {
        if (!counts()) return;
        fail("PlotHub WebSocket connection failed");
      };
    });
  }

  private supersedePending(reason: string): void {
    const abandon = this.abandonPending;
    this.abandonPending = null;
    abandon?.(reason);
  }

  private dispatch(record: unknown): void {
    if (!record || typeof record !== "object") return;
    const r = record as { type?: unknown; target?: unknown; arguments?: unknown };
    if (r.type !== 1 || typeof r.target !== "string" || r.target === "") return;
    const set = this.handlers.get(r.target);
    if (!set) return;
    const argument = Array.isArray(r.arguments) && r.arguments.length > 0 ? r.arguments[0] : undefined;
    try {
      for (const handler of [...set]) handler(argument);
    } catch {
      // A failing handler ends the handling of this record only.
    }
  }

  private notifyConnection(connected: boolean): void {
    for (const handler of [...this.connectionHandlers]) {
      try {
        handler(connected);
      } catch {
        // One handler's failure must not keep the others uninformed.
      }
    }
  }

  private startHeartbeat(socket: WebSocket, generation: number): void {
    this.stopHeartbeat();
    this.heartbeatTimer = setInterval(() => {
      if (generation !== this.connectionGeneration || this.ws !== socket) return;
      if (socket.readyState !== WebSocket.OPEN) return;
      try {
        socket.send(JSON.stringify({ type: 6 }) + RECORD_SEPARATOR);
      } catch {
        closeQuietly(socket);
      }
    }, HEARTBEAT_MS);
  }

  private stopHeartbeat(): void {
    if (this.heartbeatTimer !== null) clearInterval(this.heartbeatTimer);
    this.heartbeatTimer = null;
  }

  private clearTimer(name: "reconnectTimer" | "handshakeTimer"): void {
    const t = this[name];
    if (t !== null) clearTimeout(t);
    this[name] = null;
  }

  private scheduleReconnect(): void {
    if (this.reconnectTimer !== null || this.intentionallyStopped) return;
    const delay = reconnectDelay(this.reconnectAttempt);
    this.reconnectAttempt++;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.connect().catch(() => {
        // A failed attempt has already scheduled the next one.
      });
    }, delay);
  }
}

function closeQuietly(socket: WebSocket | null): void {
  if (!socket) return;
  if (socket.readyState === WebSocket.CLOSING || socket.readyState === WebSocket.CLOSED) return;
  try {
    socket.close();
  } catch {
    // Nothing more to do for a socket that cannot close.
  }
}

export const plotHub = new PlotHubClient();
