// The page side of the desktop layer: `window.__PELVAR__`, present only in top-level pages
// of pelvar-app://localhost inside the shell. Every member except `invoke` is a thin wrapper
// over `invoke` with a framework command key ("plugin:FAMILY|COMMAND").
// Promises reject with the error text itself (a string), never an Error object.

export type PelvarWindowLabel = "main" | "updater";

export interface PelvarEvent<T = any> {
  event: string;
  id: number;
  payload: T;
}
export type PelvarEventHandler<T = any> = (e: PelvarEvent<T>) => void;
export type PelvarUnlisten = () => Promise<void>;

export interface PelvarChannel<T = any> {
  readonly id: number;
  onmessage?: (message: T) => void;
  close(): void;
  toJSON(): { __pelvarChannel: number };
}
export interface PelvarChannelConstructor {
  new <T = any>(onmessage?: (message: T) => void): PelvarChannel<T>;
}

export interface PelvarSize {
  width: number;
  height: number;
}
export interface PelvarPosition {
  x: number;
  y: number;
}

export interface PelvarDragDropPayload {
  type: "enter" | "over" | "leave" | "drop";
  paths: string[];
  position: PelvarPosition | null;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}
export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}
export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

export interface UpdateCheck {
  rid: number;
  currentVersion: string;
  version: string;
  date: unknown;
  body: string | null;
  rawJson: unknown;
}

export interface PelvarBridgeEvents {
  listen<T = any>(name: string, handler: PelvarEventHandler<T>): Promise<PelvarUnlisten>;
  once<T = any>(name: string, handler: PelvarEventHandler<T>): Promise<PelvarUnlisten>;
  unlisten(name: string, handlerId: number): Promise<void>;
  emit(name: string, payload?: unknown): Promise<void>;
  emitTo(label: string, name: string, payload?: unknown): Promise<void>;
}

export interface PelvarBridgeWindow {
  readonly label: PelvarWindowLabel;
  minimize(): Promise<void>;
  maximize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  setTitle(title: string): Promise<void>;
  setAlwaysOnTop(on: boolean): Promise<void>;
  isMaximized(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  isAlwaysOnTop(): Promise<boolean>;
  title(): Promise<string>;
  innerSize(): Promise<PelvarSize>;
  scaleFactor(): Promise<number>;
  theme(): Promise<"light" | "dark">;
  onResized(cb: PelvarEventHandler<PelvarSize>): Promise<PelvarUnlisten>;
  onFocusChanged(cb: PelvarEventHandler<{ focused: boolean }>): Promise<PelvarUnlisten>;
  onDragDropEvent(cb: PelvarEventHandler<PelvarDragDropPayload>): Promise<PelvarUnlisten>;
}

export interface PelvarBridgeDialog {
  open(options?: OpenDialogOptions): Promise<null | string | string[]>;
  save(options?: SaveDialogOptions): Promise<null | string>;
  message(text: string, options?: MessageDialogOptions): Promise<boolean>;
}

export interface PelvarBridgeOpener {
  openUrl(url: string): Promise<void>;
  revealItemInDir(path: string): Promise<void>;
}

export interface PelvarBridgeUpdater {
  check(): Promise<null | UpdateCheck>;
  // Refused to pages: updates are installed through the application's own commands.
  download(): Promise<never>;
  install(): Promise<never>;
  downloadAndInstall(): Promise<never>;
}

export interface PelvarBridgeApp {
  version(): Promise<string>;
  name(): Promise<string>;
  identifier(): Promise<string>;
}

export interface PelvarBridge {
  readonly protocol: 1;
  invoke<T = any>(cmd: string, args?: object): Promise<T>;
  readonly Channel: PelvarChannelConstructor;
  readonly event: PelvarBridgeEvents;
  readonly window: PelvarBridgeWindow;
  readonly dialog: PelvarBridgeDialog;
  readonly opener: PelvarBridgeOpener;
  readonly updater: PelvarBridgeUpdater;
  readonly app: PelvarBridgeApp;
  readonly resources: { close(rid: number): Promise<void> };
  readonly dragRegionAttribute: "data-pelvar-drag-region";
}

declare global {
  interface Window {
    // Present only inside the shell; its presence means "running inside the shell".
    __PELVAR__?: PelvarBridge;
  }
}
