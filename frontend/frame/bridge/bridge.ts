// The only door to the desktop layer's page interface. The global is read at every call,
// so tests can install and remove a fake, and a page outside the shell keeps working.
import type {
  OpenDialogOptions,
  PelvarBridge,
  PelvarDragDropPayload,
  PelvarSize,
  PelvarUnlisten,
  PelvarWindowLabel,
} from "../../../stand-ins/desktop/bridge/pelvar-bridge";
import type { ShellCommands } from "./commands";
import type { ShellEvents } from "./events";

export type { PelvarBridge };

export const SHELL_UNAVAILABLE = "The desktop shell is not available.";

function global(): PelvarBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__PELVAR__;
}

function need(): PelvarBridge {
  const b = global();
  if (!b) throw SHELL_UNAVAILABLE;
  return b;
}

/** Runs `call` on the bridge; outside the shell it rejects with the unavailable text. */
async function withBridge<T>(call: (b: PelvarBridge) => Promise<T>): Promise<T> {
  return call(need());
}

export function inShell(): boolean {
  return global() !== undefined;
}

export function windowLabel(): PelvarWindowLabel | null {
  const label = global()?.window.label;
  return label === "main" || label === "updater" ? label : null;
}

type ArgsOf<C extends keyof ShellCommands> = ShellCommands[C]["args"];

export function invoke<C extends keyof ShellCommands>(
  cmd: C,
  ...args: undefined extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>]
): Promise<ShellCommands[C]["result"]> {
  return withBridge((b) => b.invoke<ShellCommands[C]["result"]>(cmd, args[0] as object | undefined));
}

export interface EventSubscription {
  /** Resolves once the native registration is in place; rejects with the error text. */
  ready: Promise<void>;
  /** Synchronous; before `ready` it unlistens as soon as the registration lands. */
  dispose(): void;
}

export function subscribeEvent<E extends keyof ShellEvents>(
  name: E,
  handler: (payload: ShellEvents[E]) => void,
): EventSubscription {
  let disposed = false;
  let unlisten: PelvarUnlisten | null = null;
  const ready = withBridge((b) =>
    b.event.listen<ShellEvents[E]>(name, (e) => {
      if (!disposed) handler(e.payload);
    }),
  ).then((un) => {
    if (disposed) {
      void un().catch(() => {});
    } else {
      unlisten = un;
    }
  });
  // Callers that never await `ready` must not see an unhandled rejection.
  ready.catch(() => {});
  return {
    ready,
    dispose() {
      if (disposed) return;
      disposed = true;
      const un = unlisten;
      unlisten = null;
      if (un) void un().catch(() => {});
    },
  };
}

export function emitEvent(name: string, payload?: unknown): Promise<void> {
  return withBridge((b) => b.event.emit(name, payload));
}

export function emitEventTo(label: string, name: string, payload?: unknown): Promise<void> {
  return withBridge((b) => b.event.emitTo(label, name, payload));
}

export interface ChannelHandle {
  id: number;
  close(): void;
  toJSON(): { __pelvarChannel: number };
}

export function createChannel<T>(onMessage: (m: T) => void): ChannelHandle {
  const b = need();
  const channel = new b.Channel<T>(onMessage);
  return { id: channel.id, close: () => channel.close(), toJSON: () => channel.toJSON() };
}

export function closeResource(rid: number): Promise<void> {
  return withBridge((b) => b.resources.close(rid));
}

/** Listens to a window event; the returned dispose is safe before registration finishes. */
function windowListener<T>(
  register: (b: PelvarBridge, cb: (payload: T) => void) => Promise<PelvarUnlisten>,
  cb: (payload: T) => void,
): () => void {
  let disposed = false;
  let unlisten: PelvarUnlisten | null = null;
  withBridge((b) => register(b, cb))
    .then((un) => {
      if (disposed) void un().catch(() => {});
      else unlisten = un;
    })
    .catch(() => {});
  return () => {
    disposed = true;
    if (unlisten) void unlisten().catch(() => {});
    unlisten = null;
  };
}

export const appWindow = {
  minimize: () => withBridge((b) => b.window.minimize()),
  toggleMaximize: () => withBridge((b) => b.window.toggleMaximize()),
  close: () => withBridge((b) => b.window.close()),
  startDragging: () => withBridge((b) => b.window.startDragging()),
  isMaximized: () => withBridge((b) => b.window.isMaximized()),
  isAlwaysOnTop: () => withBridge((b) => b.window.isAlwaysOnTop()),
  setAlwaysOnTop: (on: boolean) => withBridge((b) => b.window.setAlwaysOnTop(on)),
  setTitle: (t: string) => withBridge((b) => b.window.setTitle(t)),
  onResized: (cb: (size: PelvarSize) => void) =>
    windowListener<PelvarSize>((b, h) => b.window.onResized((e) => h(e.payload)), cb),
  onFocusChanged: (cb: (focused: boolean) => void) =>
    windowListener<boolean>((b, h) => b.window.onFocusChanged((e) => h(e.payload.focused)), cb),
  onDragDrop: (cb: (payload: PelvarDragDropPayload) => void) =>
    windowListener<PelvarDragDropPayload>((b, h) => b.window.onDragDropEvent((e) => h(e.payload)), cb),
};

export function openDialog(options: OpenDialogOptions): Promise<null | string | string[]> {
  return withBridge((b) => b.dialog.open(options));
}

export function openUrl(url: string): Promise<void> {
  return withBridge((b) => b.opener.openUrl(url));
}

export function appVersion(): Promise<string> {
  return withBridge((b) => b.app.version());
}
