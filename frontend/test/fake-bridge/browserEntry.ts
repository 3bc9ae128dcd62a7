// Chromium side of the fake bridge: installed before the page's scripts, frozen and
// non-writable like the real layer's global. Application commands without a page-side
// handler go to the Node test through the binding `__pelvarNodeInvoke`.
import { createFakeBridge, type FakeBridgeOptions } from "./fakeBridge";

declare global {
  interface Window {
    __PELVAR_FAKE_CONFIG__?: FakeBridgeOptions & { nodeCommands?: boolean };
    __PELVAR_FAKE__?: unknown;
    __pelvarNodeInvoke?: (cmd: string, args: unknown) => Promise<{ ok: boolean; value?: unknown; error?: string }>;
  }
}

const config = window.__PELVAR_FAKE_CONFIG__ ?? {};
const { bridge, control } = createFakeBridge({
  ...config,
  fallback: (cmd, args) => {
    const node = window.__pelvarNodeInvoke;
    if (!node) return undefined;
    return node(cmd, args ?? null).then((reply) => {
      if (!reply.ok) throw reply.error ?? `command ${cmd} not found`;
      return reply.value;
    });
  },
});

Object.defineProperty(window, "__PELVAR__", { value: Object.freeze(bridge), writable: false, configurable: false });
Object.defineProperty(window, "__PELVAR_FAKE__", { value: control, writable: false, configurable: false });
