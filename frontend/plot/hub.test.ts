import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeWebSocket, lastSocket, RS, FakeWebSocket } from "../test/fakeWebSocket";
import { parseHubRecords, PlotHubClient } from "./hub";

const TIMERS = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] as const };
let hub: PlotHubClient;
let origin = "http://127.0.0.1:5555";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS.toFake] });
  installFakeWebSocket();
  origin = "http://127.0.0.1:5555";
  hub = new PlotHubClient({ getOrigin: () => origin });
});
afterEach(() => hub.disconnect());

async function connected(): Promise<FakeWebSocket> {
  const done = hub.connect();
  const s = lastSocket();
  s.open();
  s.handshake();
  await done;
  return s;
}

describe("handshake", () => {
  it("opens ws://…/plotHub and sends the JSON protocol request", async () => {
    const s = await connected();
    expect(s.url).toBe("ws://127.0.0.1:5555/plotHub");
    expect(s.sent[0]).toBe(`{"protocol":"json","version":1}${RS}`);
    expect(hub.isConnected).toBe(true);
  });

  it("passes the connection token as the access_token query key", async () => {
    hub = new PlotHubClient({ getOrigin: () => origin, getToken: () => "a b&c" });
    const s = await connected();
    expect(s.url).toBe("ws://127.0.0.1:5555/plotHub?access_token=a%20b%26c");
  });

  it("one message holding the handshake reply and an invocation completes both", async () => {
    const seen: unknown[] = [];
    hub.on("CadClientsChanged", (a) => seen.push(a));
    const changes: boolean[] = [];
    hub.onConnectionChange((c) => changes.push(c));
    const done = hub.connect();
    const s = lastSocket();
    s.open();
    s.deliverRaw(`{}${RS}{"type":1,"target":"CadClientsChanged","arguments":[{"revision":4}]}${RS}`);
    await done;
    expect(changes).toEqual([true]);
    expect(seen).toEqual([{ revision: 4 }]);
  });

  it.each([
    {
      case: "refused handshake",
      act: (s: FakeWebSocket) => s.deliver({ error: "Requested protocol 'json' version 1 is not available." }),
      message: "PlotHub SignalR handshake failed: Requested protocol 'json' version 1 is not available.",
    },
    { case: "close before the reply", act: (s: FakeWebSocket) => s.serverClose(), message: "PlotHub connection closed during startup" },
    { case: "socket error", act: (s: FakeWebSocket) => s.fail(), message: "PlotHub WebSocket connection failed" },
    { case: "silence for 5 s", act: () => vi.advanceTimersByTime(5000), message: "PlotHub SignalR handshake timed out" },
  ])("fails on a $case", async ({ act, message }) => {
    const done = hub.connect();
    const s = lastSocket();
    s.open();
    act(s);
    await expect(done).rejects.toThrow(message);
    expect(hub.isConnected).toBe(false);
  });

  it("fails at once while the origin is unbound", async () => {
    origin = "";
    await expect(hub.connect()).rejects.toThrow("Plot runtime is not bound");
  });
});

describe("records", () => {
  it.each([
    { case: "joined records", text: `{"a":1}${RS}{"b":2}${RS}`, records: [{ a: 1 }, { b: 2 }] },
    { case: "blank pieces", text: `${RS} ${RS}{"a":1}${RS}`, records: [{ a: 1 }] },
    { case: "malformed piece", text: `{oops${RS}{"a":1}${RS}`, records: [{ a: 1 }] },
  ])("split $case", ({ text, records }) => {
    expect(parseHubRecords(text)).toEqual(records);
  });

  it("hands handlers the first argument only and survives a throwing handler", async () => {
    const s = await connected();
    const got: unknown[] = [];
    hub.on("X", () => {
      throw new Error("handler bug");
    });
    hub.on("Y", (a) => got.push(a));
    s.deliver({ type: 1, target: "X", arguments: [1] }, { type: 1, target: "Y", arguments: [2, 3] });
    s.deliver({ type: 1, target: "Y", arguments: [] }, { type: 3, target: "Y", arguments: [9] }, { type: 1, target: "", arguments: [9] });
    expect(got).toEqual([2, undefined]);
  });

  it("invoke sends an invocation without id, and refuses while not connected", async () => {
    expect(() => hub.invoke("JoinTicketGroup", "t1")).toThrow("PlotHub is not connected");
    const s = await connected();
    hub.invoke("JoinTicketGroup", "t1");
    expect(s.records().at(-1)).toEqual({ type: 1, target: "JoinTicketGroup", arguments: ["t1"] });
  });

  it("pings every 10 s while connected", async () => {
    const s = await connected();
    vi.advanceTimersByTime(30_000);
    expect(s.records().filter((r) => (r as { type?: number }).type === 6)).toHaveLength(3);
  });
});

describe("reconnect", () => {
  it("backs off 500…5000 ms, and starts at 500 again after a handshake", async () => {
    const first = await connected();
    const delays: number[] = [];
    const measure = async () => {
      const before = FakeWebSocket.instances.length;
      let waited = 0;
      while (FakeWebSocket.instances.length === before) {
        await vi.advanceTimersByTimeAsync(100);
        waited += 100;
      }
      delays.push(waited);
    };
    first.serverClose();
    for (let i = 0; i < 6; i++) {
      await measure();
      lastSocket().serverClose();
    }
    expect(delays).toEqual([500, 1000, 2000, 4000, 5000, 5000]);

    await measure();
    const s = lastSocket();
    s.open();
    s.handshake();
    await vi.advanceTimersByTimeAsync(0);
    s.serverClose();
    delays.length = 0;
    await measure();
    expect(delays).toEqual([500]);
  });

  it("a disconnect stops the loop and tells handlers once", async () => {
    const s = await connected();
    const changes: boolean[] = [];
    hub.onConnectionChange((c) => changes.push(c));
    hub.disconnect();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(changes).toEqual([false]);
    expect(FakeWebSocket.instances).toEqual([s]);
  });

  it("ignores events of a replaced socket", async () => {
    const old = await connected();
    const changes: boolean[] = [];
    hub.onConnectionChange((c) => changes.push(c));
    const next = await connected();
    old.serverClose();
    expect(changes).toEqual([true]);
    expect(hub.isConnected).toBe(true);
    expect(hub.ws).toBe(next);
  });

  it.each([
    { case: "a disconnect", supersede: () => hub.disconnect(), message: "PlotHub connection was stopped" },
    {
      case: "a newer connect",
      supersede: () => void hub.connect().catch(() => {}),
      message: "PlotHub connection was replaced by a newer one",
    },
  ])("a connect still waiting for its handshake rejects when superseded by $case", async ({ supersede, message }) => {
    const pending = hub.connect();
    lastSocket().open();
    supersede();
    await expect(pending).rejects.toThrow(message);
  });

  it("a connect clears an armed retry, so the old timer never closes the newer socket", async () => {
    const first = await connected();
    first.serverClose(); // arms the 500 ms retry
    const fresh = await connected();
    const count = FakeWebSocket.instances.length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(FakeWebSocket.instances).toHaveLength(count);
    expect(fresh.readyState).toBe(FakeWebSocket.OPEN);
    expect(hub.isConnected).toBe(true);
  });
});
