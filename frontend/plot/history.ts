// The Plot service's publish history. Every write failure throws; the publishing flows
// only mark the task (they never stop for the history).
import { getJson, postJson, plotFetch, putJson } from "./http";

export interface HistoryPage<T> {
  items: T[];
  nextCursor: string | null;
}

const taskPath = (taskId: string) => `/api/publish-history/tasks/${encodeURIComponent(taskId)}`;

export const historyService = {
  createTask: <T extends { id: string }>(task: T) => postJson<unknown>("/api/publish-history/tasks", task),
  updateTask: <T extends { id: string }>(task: T) => putJson<unknown>(taskPath(task.id), task),
  updateDocument: <D extends { id: string }>(taskId: string, document: D) =>
    putJson<unknown>(`${taskPath(taskId)}/documents/${encodeURIComponent(document.id)}`, document),
  async listTasks<T>(cursor?: string | null, signal?: AbortSignal): Promise<HistoryPage<T>> {
    const query = cursor ? `&cursor=${encodeURIComponent(cursor)}` : "";
    const reply = await getJson<{ items?: T[]; nextCursor?: string | null }>(`/api/publish-history?limit=50${query}`, signal);
    return { items: Array.isArray(reply?.items) ? reply.items : [], nextCursor: reply?.nextCursor || null };
  },
  getTask: <T>(taskId: string, signal?: AbortSignal) => getJson<T>(`/api/publish-history/${encodeURIComponent(taskId)}`, signal),
  async clear(): Promise<void> {
    const reply = await plotFetch("/api/publish-history", { method: "DELETE" });
    if (!reply.ok) throw new Error(`Unable to clear publish history (${reply.status})`);
  },
};
