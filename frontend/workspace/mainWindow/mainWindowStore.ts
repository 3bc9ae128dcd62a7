// The main view's record, held in a store of the view's own so that each piece of the window
// subscribes to the few keys it shows: a change of one slice re-renders only the pieces that
// read it, where one shared context value re-rendered every page and the whole chrome.
import { createContext, useContext } from "react";
import { useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";
import { createStore, type StoreApi } from "zustand/vanilla";

import type { MainWindowState } from "./useMainWindowState";

export interface MainWindowContextValue {
  state: MainWindowState;
  currentClientId: string;
  setCurrentClientId(id: string): void;
}

export type MainWindowStore = StoreApi<MainWindowContextValue>;

export function createMainWindowStore(initial: MainWindowContextValue): MainWindowStore {
  return createStore<MainWindowContextValue>()(() => initial);
}

export const MainWindowContext = createContext<MainWindowStore | null>(null);

/**
 * The record of the render in progress, for the one piece that keeps it in step with the
 * window's global stores: it must compare both within the same render, never the record
 * of the commit before. It renders nothing, so hearing every change costs nothing.
 */
export const MainWindowRecordContext = createContext<MainWindowContextValue | null>(null);

export function useMainWindowRecord(): MainWindowContextValue {
  const record = useContext(MainWindowRecordContext);
  if (!record) throw new Error("useMainWindowRecord must be used within MainWindowProvider");
  return record;
}

function useMainWindowStore(): MainWindowStore {
  const store = useContext(MainWindowContext);
  if (!store) throw new Error("useMainWindowContext must be used within MainWindowProvider");
  return store;
}

/** What `select` takes of the view's record; the caller re-renders only when that changes (compared key by key). */
export function useMainWindow<T>(select: (value: MainWindowContextValue) => T): T {
  return useStore(useMainWindowStore(), useShallow(select));
}

/** The listed keys of the record, for a piece that shows those. */
export function useMainWindowPick<const K extends keyof MainWindowState>(keys: readonly K[]): Pick<MainWindowState, K> {
  return useMainWindow((value) => {
    const out = {} as Pick<MainWindowState, K>;
    for (const key of keys) out[key] = value.state[key];
    return out;
  });
}

/** The whole record, for tests: a piece of the window reads only what it shows. */
export function useMainWindowContext(): MainWindowContextValue {
  return useStore(useMainWindowStore());
}
