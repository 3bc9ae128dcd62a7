// The page bridge in a fresh jsdom window per test, with a recording message handler.
import { readFileSync } from "node:fs";
import { JSDOM } from "jsdom";
import { describe, expect, it } from "vitest";

const SOURCE = readFileSync(new URL("./pelvar-bridge.js", import.meta.url), "utf8");
const KEY = "0123456789abcdef0123456789abcdef";

type Posted = { v: number; key: string; id: number; cmd: string; args: Record<string, unknown> };

function loadBridge(label = "main") {
  const dom = new JSDOM("<!doctype html><body></body>", { runScripts: "outside-only" });
  const win = dom.window as unknown as Window & Record<string, any>;
  const posted: Posted[] = [];
  win.webkit = { messageHandlers: { pelvar: { postMessage: (text: string) => posted.push(JSON.parse(text)) } } };
  const prelude = JSON.stringify({ label, key: KEY, product: "Draftory Pelvar", version: "1.0.34" });
  win.eval(`(function (PRELUDE) {\n${SOURCE}\n})(${prelude});`);
  const receive = win.__PELVAR_RECEIVE__;
  const reply = (id: number, ok: boolean, valueOrError: unknown) =>
    receive.reply(JSON.stringify(ok ? { id, ok, value: valueOrError } : { id, ok, error: valueOrError }));
  // Answers every call posted so far with null, as native code does for listen and friends.
  const ackAll = () => posted.forEach((p) => reply(p.id, true, p.cmd === "plugin:event|listen" ? p.args.handler : null));
  return { dom, win, bridge: win.__PELVAR__, posted, receive, reply, ackAll };
}

describe("invoke", () => {
  it("resolves and rejects from replies; a rejection is the plain string", async () => {
    const { bridge, posted, reply } = loadBridge();
    const ok = bridge.invoke("present_launch_intent", { revision: 3 });
    const bad = bridge.invoke("sign_in");
    expect(posted.map((p) => [p.cmd, p.args])).toEqual([
      ["present_launch_intent", { revision: 3 }],
      ["sign_in", {}],
    ]);
    reply(posted[0].id, true, { shown: true });
    reply(posted[1].id, false, "This window cannot call application commands.");
    await expect(ok).resolves.toEqual({ shown: true });
    await expect(bad).rejects.toBe("This window cannot call application commands.");
  });

  it("puts the key and protocol version on every message", () => {
    const { bridge, posted } = loadBridge();
    bridge.invoke("a");
    bridge.window.minimize();
    bridge.event.emit("x", 1);
    bridge.opener.openUrl("https://example.com");
    expect(posted).toHaveLength(4);
    for (const p of posted) {
      expect(p.key).toBe(KEY);
      expect(p.v).toBe(1);
    }
    expect(new Set(posted.map((p) => p.id)).size).toBe(4);
  });
});

describe("events", () => {
  it("listen, unlisten and once; a throwing handler does not stop the others", async () => {
    const { bridge, posted, receive, ackAll } = loadBridge();
    const seen: unknown[] = [];
    const errors: unknown[] = [];
    const original = console.error;
    console.error = (e: unknown) => errors.push(e);
    try {
      const p1 = bridge.event.listen("plot://state", () => {
        throw new Error("broken handler");
      });
      const p2 = bridge.event.listen("plot://state", (e: any) => seen.push(["all", e.payload, e.event]));
      const p3 = bridge.event.once("plot://state", (e: any) => seen.push(["once", e.payload]));
      ackAll();
      await Promise.all([p1, p2, p3]);
      receive.event("plot://state", JSON.stringify({ n: 1 }));
      receive.event("plot://state", JSON.stringify({ n: 2 }));
      expect(seen).toEqual([
        ["all", { n: 1 }, "plot://state"],
        ["once", { n: 1 }],
        ["all", { n: 2 }, "plot://state"],
      ]);
      expect(errors).toHaveLength(2);
      const unlisten = await p2;
      const stop = unlisten();
      receive.event("plot://state", JSON.stringify({ n: 3 }));
      expect(seen).toHaveLength(3);
      expect(posted.some((p) => p.cmd === "plugin:event|unlisten")).toBe(true);
      ackAll();
      await stop;
    } finally {
      console.error = original;
    }
  });

  it("registers window events under their framework names", () => {
    const { bridge, posted } = loadBridge();
    bridge.window.onResized(() => {});
    bridge.window.onFocusChanged(() => {});
    bridge.window.onDragDropEvent(() => {});
    expect(posted.map((p) => p.args.event)).toEqual(["pelvar://resize", "pelvar://focus", "pelvar://drag-drop"]);
  });
});

describe("channels", () => {
  it("serialise to the channel object and receive messages in order", () => {
    const { bridge, posted, receive } = loadBridge();
    const got: unknown[] = [];
    const channel = new bridge.Channel((m: unknown) => got.push(m));
    bridge.invoke("download_update", { onEvent: channel });
    expect(posted[0].args).toEqual({ onEvent: { __pelvarChannel: channel.id } });
    receive.channel(String(channel.id), JSON.stringify({ event: "Started" }));
    receive.channel(String(channel.id), JSON.stringify({ event: "Progress", chunk: 10 }));
    receive.channel("999", JSON.stringify({ event: "lost" }));
    channel.close();
    receive.channel(String(channel.id), JSON.stringify({ event: "after close" }));
    expect(got).toEqual([{ event: "Started" }, { event: "Progress", chunk: 10 }]);
  });
});

describe("drag regions", () => {
  const html = `
    <header id="plain" data-pelvar-drag-region=""><span id="plain-child">t</span></header>
    <header id="deep" data-pelvar-drag-region="deep"><span id="deep-child">t</span>
      <button id="button"><i id="in-button">x</i></button><div data-no-drag><b id="no-drag">n</b></div></header>`;
  it.each([
    ["plain region, primary, single", "plain", 0, 1, "plugin:window|start_dragging"],
    ["plain region, child target", "plain-child", 0, 1, null],
    ["deep region, child target", "deep-child", 0, 1, "plugin:window|start_dragging"],
    ["secondary button", "deep-child", 2, 1, null],
    ["double click", "deep", 0, 2, "plugin:window|internal_toggle_maximize"],
    ["inside a button", "in-button", 0, 1, null],
    ["inside data-no-drag", "no-drag", 0, 1, null],
  ])("%s", (_what, target, button, detail, expected) => {
    const { win, posted } = loadBridge();
    win.document.body.innerHTML = html;
    const el = win.document.getElementById(target)!;
    el.dispatchEvent(new win.MouseEvent("mousedown", { bubbles: true, button, detail }));
    expect(posted.map((p) => p.cmd)).toEqual(expected ? [expected] : []);
  });
});

describe("the global", () => {
  it("cannot be replaced and is frozen", () => {
    const { win, bridge } = loadBridge("updater");
    expect(bridge.window.label).toBe("updater");
    expect(() => {
      "use strict";
      win.__PELVAR__ = {};
    }).toThrow();
    expect(win.__PELVAR__).toBe(bridge);
    expect(Object.isFrozen(bridge)).toBe(true);
    expect(Object.isFrozen(bridge.window)).toBe(true);
    expect(Object.keys(win)).not.toContain("__PELVAR__");
  });

  it("gives dialog options and opener URLs as the framework commands expect", () => {
    const { bridge, posted } = loadBridge();
    bridge.dialog.open({ title: "Rules", filters: [{ name: "JSON", extensions: ["json"] }] });
    bridge.dialog.message("Sure?", { kind: "warning" });
    bridge.updater.downloadAndInstall();
    expect(posted.map((p) => [p.cmd, p.args])).toEqual([
      ["plugin:dialog|open", { options: { title: "Rules", filters: [{ name: "JSON", extensions: ["json"] }] } }],
      ["plugin:dialog|message", { message: "Sure?", options: { kind: "warning" } }],
      ["plugin:updater|download_and_install", {}],
    ]);
  });
});
