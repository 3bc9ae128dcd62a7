// A WebSocket stand-in for jsdom: records sent frames and lets a test open, close or fail
// the socket and deliver records split or joined at 0x1E.
import { vi } from "vitest";

export const RS = "\u001e";

export class FakeWebSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static instances: FakeWebSocket[] = [];

  readonly CONNECTING = 0;
  readonly OPEN = 1;
  readonly CLOSING = 2;
  readonly CLOSED = 3;
  readonly url: string;
  readyState = FakeWebSocket.CONNECTING;
  sent: string[] = [];
  onopen: ((e: Event) => void) | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onclose: ((e: CloseEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;

  constructor(url: string) {
    this.url = url;
    FakeWebSocket.instances.push(this);
  }

  send(data: string): void {
    if (this.readyState !== FakeWebSocket.OPEN) throw new Error("InvalidStateError: socket is not open");
    this.sent.push(data);
  }

  close(): void {
    if (this.readyState === FakeWebSocket.CLOSED) return;
    this.readyState = FakeWebSocket.CLOSING;
    queueMicrotask(() => this.serverClose());
  }

  // Test side.
  open(): void {
    this.readyState = FakeWebSocket.OPEN;
    this.onopen?.(new Event("open"));
  }
  /** Delivers one WebSocket message holding the given records, each ended by 0x1E. */
  deliver(...records: unknown[]): void {
    this.deliverRaw(records.map((r) => JSON.stringify(r) + RS).join(""));
  }
  deliverRaw(text: string): void {
    this.onmessage?.(new MessageEvent("message", { data: text }));
  }
  handshake(): void {
    this.deliver({});
  }
  serverClose(): void {
    if (this.readyState === FakeWebSocket.CLOSED) return;
    this.readyState = FakeWebSocket.CLOSED;
    this.onclose?.(new CloseEvent("close"));
  }
  fail(): void {
    this.onerror?.(new Event("error"));
    this.serverClose();
  }
  /** Parsed records sent by the page. */
  records(): unknown[] {
    return this.sent.flatMap((m) => m.split(RS).filter((p) => p !== "").map((p) => JSON.parse(p)));
  }
}

export function installFakeWebSocket(): typeof FakeWebSocket {
  FakeWebSocket.instances = [];
  vi.stubGlobal("WebSocket", FakeWebSocket);
  return FakeWebSocket;
}

export function lastSocket(): FakeWebSocket {
  const s = FakeWebSocket.instances.at(-1);
  if (!s) throw new Error("no WebSocket was created");
  return s;
}

/** Sockets a test left open; the setup fails the test when there are any. */
export function openFakeSockets(): FakeWebSocket[] {
  return FakeWebSocket.instances.filter((s) => s.readyState === FakeWebSocket.OPEN || s.readyState === FakeWebSocket.CONNECTING);
}
