import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach, expect, vi } from "vitest";

import { appQueryClient } from "../plot/query/queryClient";
import { mediaState } from "./matchMedia";
import { openFakeSockets } from "./fakeWebSocket";
import { removeFakeBridge } from "./fake-bridge/fakeBridge";

vi.mock("zustand");

// Waits end on their condition; the limit only guards a busy CI machine against false failures.
configure({ asyncUtilTimeout: 5000 });

beforeEach(() => {
  mediaState.dark = false;
  mediaState.listeners.clear();
  window.matchMedia = ((media: string) => ({
    media,
    get matches() {
      return media.includes("dark") ? mediaState.dark : false;
    },
    onchange: null,
    addEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => mediaState.listeners.add(l),
    removeEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => mediaState.listeners.delete(l),
    addListener: (l: (e: MediaQueryListEvent) => void) => mediaState.listeners.add(l),
    removeListener: (l: (e: MediaQueryListEvent) => void) => mediaState.listeners.delete(l),
    dispatchEvent: () => true,
  })) as unknown as typeof window.matchMedia;
  if (!globalThis.ResizeObserver) {
    globalThis.ResizeObserver = class {
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
  }
  if (!Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = () => {};
});

afterEach(async () => {
  cleanup();
  appQueryClient.clear();
  vi.useRealTimers();
  // Disposals made before a registration finished complete on the next turn.
  await new Promise((resolve) => setTimeout(resolve, 0));
  localStorage.clear();
  const leftOpen = openFakeSockets().map((s) => s.url);
  const leftListeners = removeFakeBridge();
  const root = document.documentElement;
  root.classList.remove("dark");
  delete root.dataset.theme;
  root.style.colorScheme = "";
  vi.unstubAllGlobals();
  expect(leftOpen, "a test left a fake WebSocket open").toEqual([]);
  expect(leftListeners, "a test left a shell event listener registered").toBe(0);
});
