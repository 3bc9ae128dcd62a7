// A stand-in for the desktop layer's page interface, with the same surface and the same
// framework command keys, plus a control to script replies, push events and read calls.
import type {
  PelvarBridge,
  PelvarChannel,
  PelvarEventHandler,
  PelvarWindowLabel,
} from "../../../stand-ins/desktop/bridge/pelvar-bridge";

export interface RecordedCall {
  cmd: string;
  args: unknown;
  at: number;
}

export type Reply = unknown | ((args: any) => unknown) | { reject: string };

export interface Deferred {
  args: any;
  resolve(value?: unknown): void;
  reject(text: string): void;
}

export interface FakeBridgeOptions {
  label?: PelvarWindowLabel;
  version?: string;
  theme?: "light" | "dark";
  windowFlags?: { maximized?: boolean; alwaysOnTop?: boolean; focused?: boolean; visible?: boolean };
  /** Asked for application commands that have no handler of their own (browser tests). */
  fallback?: (cmd: string, args: unknown) => Promise<unknown> | undefined;
}

export interface FakeBridgeControl {
  calls: RecordedCall[];
  callsOf(cmd: string): RecordedCall[];
  handle(cmd: string, reply: Reply): void;
  defer(cmd: string): Promise<Deferred>;
  emit(event: string, payload?: unknown): void;
  sendToChannel(id: number, message: unknown): void;
  listeners(event: string): number;
  liveListeners(): number;
}

function isReject(r: unknown): r is { reject: string } {
  return typeof r === "object" && r !== null && "reject" in r &&
    typeof (r as { reject: unknown }).reject === "string" && Object.keys(r).length === 1;
}

export function createFakeBridge(options: FakeBridgeOptions = {}) {
  const label: PelvarWindowLabel = options.label ?? "main";
  const version = options.version ?? "1.0.34";
  const flags = {
    maximized: false,
    alwaysOnTop: false,
    focused: true,
    visible: true,
    ...options.windowFlags,
  };
  const calls: RecordedCall[] = [];
  const handlers = new Map<string, Reply>();
  const deferred = new Map<string, Array<(d: Deferred) => void>>();
  const eventListeners = new Map<number, { event: string; handler: PelvarEventHandler }>();
  const channels = new Map<number, PelvarChannel>();
  let nextListenerId = 1;
  let nextEventId = 1;
  let nextChannelId = 1;
  let title = "Draftory Pelvar";

  const frameworkDefaults: Record<string, (args: any) => unknown> = {
    "plugin:event|listen": () => nextListenerId++,
    "plugin:event|unlisten": () => null,
    "plugin:event|emit": (a) => {
      deliver(a.event, a.payload);
      return null;
    },
    "plugin:event|emit_to": () => null,
    "plugin:resources|close": () => null,
    "plugin:window|minimize": () => null,
    "plugin:window|maximize": () => ((flags.maximized = true), null),
    "plugin:window|toggle_maximize": () => ((flags.maximized = !flags.maximized), null),
    "plugin:window|close": () => null,
    "plugin:window|start_dragging": () => null,
    "plugin:window|set_title": (a) => ((title = a.value), null),
    "plugin:window|set_always_on_top": (a) => ((flags.alwaysOnTop = !!a.value), null),
    "plugin:window|is_maximized": () => flags.maximized,
    "plugin:window|is_minimized": () => false,
    "plugin:window|is_visible": () => flags.visible,
    "plugin:window|is_focused": () => flags.focused,
    "plugin:window|is_always_on_top": () => flags.alwaysOnTop,
    "plugin:window|title": () => title,
    "plugin:window|inner_size": () => ({ width: 1280, height: 800 }),
    "plugin:window|scale_factor": () => 1,
    "plugin:window|theme": () => options.theme ?? "light",
    "plugin:dialog|open": () => null,
    "plugin:dialog|save": () => null,
    "plugin:dialog|message": () => false,
    "plugin:opener|open_url": () => null,
    "plugin:opener|reveal_item_in_dir": () => null,
    "plugin:updater|check": () => null,
    "plugin:app|version": () => version,
    "plugin:app|name": () => "Draftory Pelvar",
    "plugin:app|identifier": () => "com.vaskor.pelvar",
  };

  function deliver(event: string, payload: unknown) {
    for (const [id, l] of [...eventListeners]) {
      if (l.event !== event || !eventListeners.has(id)) continue;
      try {
        l.handler({ event, id: nextEventId++, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  async function invoke<T = any>(cmd: string, args?: object): Promise<T> {
    calls.push({ cmd, args, at: Date.now() });
    const waiting = deferred.get(cmd);
    if (waiting && waiting.length > 0) {
      const take = waiting.shift()!;
      return new Promise<T>((resolve, reject) =>
        take({ args, resolve: (v) => resolve(v as T), reject: (text) => reject(text) }),
      );
    }
    if (handlers.has(cmd)) {
      const reply = handlers.get(cmd);
      if (isReject(reply)) throw reply.reject;
      const value = typeof reply === "function" ? await (reply as (a: unknown) => unknown)(args) : reply;
      return value as T;
    }
    const dflt = frameworkDefaults[cmd];
    if (dflt) return dflt(args ?? {}) as T;
    if (!cmd.startsWith("plugin:") && options.fallback) {
      const answer = options.fallback(cmd, args);
      if (answer) return (await answer) as T;
    }
    throw `command ${cmd} not found`;
  }

  async function listen<T = any>(event: string, handler: PelvarEventHandler<T>) {
    const id = (await invoke<number>("plugin:event|listen", { event, handler: nextListenerId })) as number;
    eventListeners.set(id, { event, handler });
    return async () => {
      if (!eventListeners.delete(id)) return;
      await invoke("plugin:event|unlisten", { event, handler: id });
    };
  }

  class FakeChannel<T = any> implements PelvarChannel<T> {
    readonly id: number;
    onmessage?: (message: T) => void;
    constructor(onmessage?: (message: T) => void) {
      this.id = nextChannelId++;
      this.onmessage = onmessage;
      channels.set(this.id, this as PelvarChannel);
    }
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return { __pelvarChannel: this.id };
    }
  }

  const windowKey = (c: string) => () => invoke(`plugin:window|${c}`);

  const bridge = {
    protocol: 1 as const,
    invoke,
    Channel: FakeChannel,
    event: {
      listen,
      once: async <T = any>(event: string, handler: PelvarEventHandler<T>) => {
        const un = await listen<T>(event, (e) => {
          void un();
          handler(e);
        });
        return un;
      },
      unlisten: async (event: string, handlerId: number) => {
        eventListeners.delete(handlerId);
        await invoke("plugin:event|unlisten", { event, handler: handlerId });
      },
      emit: async (name: string, payload?: unknown) => {
        await invoke("plugin:event|emit", { event: name, payload });
      },
      emitTo: async (target: string, name: string, payload?: unknown) => {
        await invoke("plugin:event|emit_to", { target, event: name, payload });
      },
    },
    window: {
      label,
      minimize: windowKey("minimize"),
      maximize: windowKey("maximize"),
      toggleMaximize: windowKey("toggle_maximize"),
      close: windowKey("close"),
      startDragging: windowKey("start_dragging"),
      setTitle: (value: string) => invoke("plugin:window|set_title", { value }),
      setAlwaysOnTop: (value: boolean) => invoke("plugin:window|set_always_on_top", { value }),
      isMaximized: windowKey("is_maximized"),
      isMinimized: windowKey("is_minimized"),
      isVisible: windowKey("is_visible"),
      isFocused: windowKey("is_focused"),
      isAlwaysOnTop: windowKey("is_always_on_top"),
      title: windowKey("title"),
      innerSize: windowKey("inner_size"),
      scaleFactor: windowKey("scale_factor"),
      theme: windowKey("theme"),
      onResized: (cb: PelvarEventHandler) => listen("pelvar://resize", cb),
      onFocusChanged: (cb: PelvarEventHandler) => listen("pelvar://focus", cb),
      onDragDropEvent: (cb: PelvarEventHandler) => listen("pelvar://drag-drop", cb),
    },
    dialog: {
      open: (o?: object) => invoke("plugin:dialog|open", { options: o ?? {} }),
      save: (o?: object) => invoke("plugin:dialog|save", { options: o ?? {} }),
      message: (message: string, o?: object) => invoke("plugin:dialog|message", { message, options: o ?? {} }),
    },
    opener: {
      openUrl: (url: string) => invoke("plugin:opener|open_url", { url }),
      revealItemInDir: (path: string) => invoke("plugin:opener|reveal_item_in_dir", { path }),
    },
    updater: {
      check: () => invoke("plugin:updater|check"),
      download: () => invoke<never>("plugin:updater|download"),
      install: () => invoke<never>("plugin:updater|install"),
      downloadAndInstall: () => invoke<never>("plugin:updater|download_and_install"),
    },
    app: {
      version: () => invoke<string>("plugin:app|version"),
      name: () => invoke<string>("plugin:app|name"),
      identifier: () => invoke<string>("plugin:app|identifier"),
    },
    resources: { close: (rid: number) => invoke<void>("plugin:resources|close", { rid }) },
    dragRegionAttribute: "data-pelvar-drag-region" as const,
  } satisfies PelvarBridge;

  const control: FakeBridgeControl = {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    handle: (cmd, reply) => void handlers.set(cmd, reply),
    defer: (cmd) =>
      new Promise<Deferred>((resolve) => {
        const list = deferred.get(cmd) ?? [];
        list.push(resolve);
        deferred.set(cmd, list);
      }),
    emit: (event, payload) => deliver(event, payload ?? null),
    sendToChannel: (id, message) => channels.get(id)?.onmessage?.(message),
    listeners: (event) => [...eventListeners.values()].filter((l) => l.event === event).length,
    liveListeners: () => eventListeners.size,
  };

  return { bridge: bridge as PelvarBridge, control };
}

let installed: FakeBridgeControl[] = [];

/** jsdom: defines the global as configurable; the test setup removes it after each test. */
export function installFakeBridge(options: FakeBridgeOptions = {}): FakeBridgeControl {
  const { bridge, control } = createFakeBridge(options);
  Object.defineProperty(window, "__PELVAR__", { value: bridge, configurable: true, writable: false });
  installed.push(control);
  return control;
}

/** Removes the global; returns the listeners the test left registered. */
export function removeFakeBridge(): number {
  if ("__PELVAR__" in window) delete (window as { __PELVAR__?: unknown }).__PELVAR__;
  const left = installed.reduce((n, c) => n + c.liveListeners(), 0);
  installed = [];
  return left;
}
