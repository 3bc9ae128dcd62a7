// Typed HTTP on the bound Plot origin. Every request carries the service's connection token
// (the service answers only its own user); no time-out of their own: callers pass an
// AbortSignal when they need a limit.
import { getPlotOrigin, getPlotToken } from "./origin";

export class PlotHttpError extends Error {
  readonly status: number;
  readonly body: string;
  constructor(status: number, body: string) {
    super(`HTTP ${status}: ${body}`);
    this.name = "PlotHttpError";
    this.status = status;
    this.body = body;
  }
}

export function plotUrl(path: string): string {
  return getPlotOrigin() + path;
}

/** A raw fetch on the bound origin (the path alone while unbound), with the connection token. */
export function plotFetch(path: string, init: RequestInit = {}): Promise<Response> {
  const token = getPlotToken();
  if (!token) return fetch(plotUrl(path), init);
  const headers = new Headers(init.headers);
  headers.set("Authorization", `Bearer ${token}`);
  return fetch(plotUrl(path), { ...init, headers });
}

async function check(reply: Response): Promise<Response> {
  if (reply.ok) return reply;
  let body = "";
  try {
    body = await reply.text();
  } catch {
    body = "";
  }
  throw new PlotHttpError(reply.status, body);
}

async function jsonOrText<T>(reply: Response): Promise<T> {
  const type = reply.headers.get("content-type") ?? "";
  if (type.includes("application/json")) return reply.json() as Promise<T>;
  return reply.text() as Promise<T>;
}

export async function getJson<T = unknown>(path: string, signal?: AbortSignal): Promise<T> {
  const reply = await check(await plotFetch(path, { method: "GET", headers: { Accept: "application/json" }, signal }));
  return jsonOrText<T>(reply);
}

export async function getText(path: string, signal?: AbortSignal): Promise<string> {
  const reply = await check(await plotFetch(path, { method: "GET", headers: { Accept: "text/plain" }, signal }));
  return reply.text();
}

export async function postText(
  path: string,
  body: string,
  signal?: AbortSignal,
  extraHeaders?: Record<string, string>,
  onResponse?: (reply: Response) => void,
): Promise<string> {
  const reply = await check(
    await plotFetch(path, {
      method: "POST",
      headers: { "Content-Type": "text/plain", ...extraHeaders },
      body,
      signal,
    }),
  );
  onResponse?.(reply);
  return reply.text();
}

export async function postJson<T = unknown>(
  path: string,
  value: unknown,
  signal?: AbortSignal,
  extraHeaders?: Record<string, string>,
): Promise<T> {
  const reply = await check(
    await plotFetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...extraHeaders },
      body: JSON.stringify(value),
      signal,
    }),
  );
  return jsonOrText<T>(reply);
}

export async function putJson<T = unknown>(path: string, value: unknown, signal?: AbortSignal): Promise<T> {
  const reply = await check(
    await plotFetch(path, {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(value),
      signal,
    }),
  );
  return jsonOrText<T>(reply);
}

export function cadProxyPath(clientId: string, operation: string): string {
  return `/api/proxy/${encodeURIComponent(clientId)}/${operation}`;
}
