// The page side of the desktop layer. Native code injects this script at document start into
// top-level pages of pelvar-app://localhost only, as the body of a function whose parameter
// PRELUDE holds {label, key, product, version} of the webview. Types: pelvar-bridge.d.ts.
//
// Calls go out as one JSON text each, carrying the bridge key, which lives only in this
// closure; replies, events and channel messages come back as data through the receiver.
"use strict";

const handlers = window.webkit && window.webkit.messageHandlers;
const handler = handlers ? handlers.pelvar : undefined;
const post = handler ? handler.postMessage.bind(handler) : undefined;
const KEY = PRELUDE.key;
const DRAG_ATTRIBUTE = "data-pelvar-drag-region";
const NO_DRAG = "button, input, select, textarea, a, [role=button], [role=combobox], [data-no-drag]";

let nextCallId = 1;
const pending = new Map();

function errorText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

function invoke(cmd, args) {
  return new Promise((resolve, reject) => {
    const id = nextCallId++;
    let text;
    try {
      text = JSON.stringify({ v: 1, key: KEY, id, cmd, args: args === undefined || args === null ? {} : args });
    } catch (e) {
      reject(errorText(e));
      return;
    }
    if (!post) {
      reject("the shell bridge is not available");
      return;
    }
    pending.set(id, { resolve, reject });
    try {
      post(text);
    } catch (e) {
      pending.delete(id);
      reject(errorText(e));
    }
  });
}

// --- channels ---------------------------------------------------------------------------
let nextChannelId = 1;
const channels = new Map();

class Channel {
  constructor(onmessage) {
    Object.defineProperty(this, "id", { value: nextChannelId++, enumerable: true });
    this.onmessage = onmessage;
    channels.set(this.id, this);
  }
  close() {
    channels.delete(this.id);
  }
  toJSON() {
    return { __pelvarChannel: this.id };
  }
}

// --- events -----------------------------------------------------------------------------
let nextHandlerId = 1;
const listeners = new Map(); // name -> Map(handler id -> handler)

function dropLocal(name, handlerId) {
  const byName = listeners.get(name);
  if (!byName) return;
  byName.delete(handlerId);
  if (byName.size === 0) listeners.delete(name);
}

function unlisten(name, handlerId) {
  dropLocal(name, handlerId);
  return invoke("plugin:event|unlisten", { event: name, handler: handlerId }).then(() => undefined);
}

function listen(name, fn) {
  const handlerId = nextHandlerId++;
  if (!listeners.has(name)) listeners.set(name, new Map());
  listeners.get(name).set(handlerId, fn);
  return invoke("plugin:event|listen", { event: name, handler: handlerId }).then(
    () => () => unlisten(name, handlerId),
    (e) => {
      dropLocal(name, handlerId);
      throw e;
    },
  );
}

function once(name, fn) {
  let stop;
  let fired = false;
  const wrapped = (e) => {
    if (fired) return;
    fired = true;
    if (stop) stop().catch(() => {});
    fn(e);
  };
  return listen(name, wrapped).then((u) => {
    stop = u;
    if (fired) u().catch(() => {});
    return u;
  });
}

// --- the receiver native code calls -----------------------------------------------------
function receiveReply(text) {
  const r = JSON.parse(text);
  const call = pending.get(r.id);
  if (!call) return;
  pending.delete(r.id);
  if (r.ok) call.resolve(r.value);
  else call.reject(r.error);
}

function receiveEvent(name, payloadText) {
  const byName = listeners.get(name);
  if (!byName) return;
  const payload = JSON.parse(payloadText);
  for (const [id, fn] of Array.from(byName)) {
    try {
      fn({ event: name, id, payload });
    } catch (e) {
      console.error(e);
    }
  }
}

function receiveChannel(idText, messageText) {
  const channel = channels.get(Number(idText));
  if (!channel || typeof channel.onmessage !== "function") return;
  channel.onmessage(JSON.parse(messageText));
}

// --- drag regions -----------------------------------------------------------------------
function dragRegionOf(target) {
  if (target.hasAttribute(DRAG_ATTRIBUTE)) return target;
  return target.closest("[" + DRAG_ATTRIBUTE + '="deep"]');
}

function onMouseDown(e) {
  if (e.button !== 0) return;
  const target = e.target;
  if (!target || typeof target.closest !== "function") return;
  if (!dragRegionOf(target) || target.closest(NO_DRAG)) return;
  if (e.detail === 2) invoke("plugin:window|internal_toggle_maximize").catch(() => {});
  else if (e.detail === 1) invoke("plugin:window|start_dragging").catch(() => {});
}
document.addEventListener("mousedown", onMouseDown, true);

// --- the public object ------------------------------------------------------------------
const call = (cmd, args) => () => invoke(cmd, args);
const win = (command) => call("plugin:window|" + command);

const bridge = {
  protocol: 1,
  invoke,
  Channel,
  event: Object.freeze({
    listen,
    once,
    unlisten,
    emit: (name, payload) => invoke("plugin:event|emit", { event: name, payload }).then(() => undefined),
    emitTo: (label, name, payload) =>
      invoke("plugin:event|emit_to", { target: label, event: name, payload }).then(() => undefined),
  }),
  window: Object.freeze({
    label: PRELUDE.label,
    minimize: win("minimize"),
    maximize: win("maximize"),
    toggleMaximize: win("toggle_maximize"),
    close: win("close"),
    startDragging: win("start_dragging"),
    setTitle: (title) => invoke("plugin:window|set_title", { value: title }),
    setAlwaysOnTop: (on) => invoke("plugin:window|set_always_on_top", { value: on }),
    isMaximized: win("is_maximized"),
    isMinimized: win("is_minimized"),
    isVisible: win("is_visible"),
    isFocused: win("is_focused"),
    isAlwaysOnTop: win("is_always_on_top"),
    title: win("title"),
    innerSize: win("inner_size"),
    scaleFactor: win("scale_factor"),
    theme: win("theme"),
    onResized: (cb) => listen("pelvar://resize", cb),
    onFocusChanged: (cb) => listen("pelvar://focus", cb),
    onDragDropEvent: (cb) => listen("pelvar://drag-drop", cb),
  }),
  dialog: Object.freeze({
    open: (options) => invoke("plugin:dialog|open", { options: options || {} }),
    save: (options) => invoke("plugin:dialog|save", { options: options || {} }),
    message: (text, options) => invoke("plugin:dialog|message", { message: text, options: options || {} }),
  }),
  opener: Object.freeze({
    openUrl: (url) => invoke("plugin:opener|open_url", { url }).then(() => undefined),
    revealItemInDir: (path) => invoke("plugin:opener|reveal_item_in_dir", { path }).then(() => undefined),
  }),
  updater: Object.freeze({
    check: call("plugin:updater|check"),
    download: call("plugin:updater|download"),
    install: call("plugin:updater|install"),
    downloadAndInstall: call("plugin:updater|download_and_install"),
  }),
  app: Object.freeze({
    version: call("plugin:app|version"),
    name: call("plugin:app|name"),
    identifier: call("plugin:app|identifier"),
  }),
  resources: Object.freeze({
    close: (rid) => invoke("plugin:resources|close", { rid }).then(() => undefined),
  }),
  dragRegionAttribute: DRAG_ATTRIBUTE,
};

Object.defineProperty(window, "__PELVAR__", {
  value: Object.freeze(bridge),
  writable: false,
  configurable: false,
  enumerable: false,
});
Object.defineProperty(window, "__PELVAR_RECEIVE__", {
  value: Object.freeze({ reply: receiveReply, event: receiveEvent, channel: receiveChannel }),
  writable: false,
  configurable: false,
  enumerable: false,
});
