import { expect } from "vitest";

import type { PlotService } from "./plotService";

// The Plot service's answers a test reads or sets up from Node, each call required to succeed.

export type Json = Record<string, any>;

/** One call that must succeed; its JSON answer. */
export async function plotJson<T = Json>(plot: PlotService, method: string, path: string, body?: unknown): Promise<T> {
  const reply = await plot.request(method, path, body);
  expect(reply.ok, `${method} ${path}: HTTP ${reply.status}`).toBe(true);
  return (await reply.json()) as T;
}

/** Saves print preferences as the page's autosave does. */
export async function savePrefs(plot: PlotService, prefs: Record<string, string>): Promise<void> {
  await plotJson(plot, "POST", "/api/userprefs/batch", prefs);
}

/** The newest page of the publish history, newest task first. */
export async function publishHistory(plot: PlotService): Promise<Json[]> {
  return (await plotJson<{ items: Json[] }>(plot, "GET", "/api/publish-history?limit=50")).items;
}

/** One task of the publish history with its documents and outputs. */
export const historyDetail = (plot: PlotService, id: string): Promise<Json> => plotJson(plot, "GET", `/api/publish-history/${id}`);
