// A fetch stand-in that routes by method and path, records every request and answers with
// real Response objects.
import { vi } from "vitest";

export interface RecordedRequest {
  method: string;
  url: string;
  path: string;
  headers: Record<string, string>;
  body: string | null;
  /** The caller's abort signal, to see that a superseded request was really cancelled. */
  signal: AbortSignal | null;
}

export type RouteReply =
  | Response
  | ((req: RecordedRequest) => Response | Promise<Response>)
  | { json: unknown; status?: number; headers?: Record<string, string> }
  | { text: string; status?: number; headers?: Record<string, string> }
  | { networkError: string };

export interface FakeFetch {
  requests: RecordedRequest[];
  route(method: string, path: string, reply: RouteReply): void;
  requestsTo(method: string, path: string): RecordedRequest[];
}

function toResponse(reply: Exclude<RouteReply, Response | ((req: RecordedRequest) => unknown) | { networkError: string }>): Response {
  if ("json" in reply) {
    return new Response(JSON.stringify(reply.json), {
      status: reply.status ?? 200,
      headers: { "Content-Type": "application/json; charset=utf-8", ...reply.headers },
    });
  }
  return new Response(reply.text, {
    status: reply.status ?? 200,
    headers: { "Content-Type": "text/plain; charset=utf-8", ...reply.headers },
  });
}

export function installFakeFetch(): FakeFetch {
  const routes = new Map<string, RouteReply>();
  const requests: RecordedRequest[] = [];
  const fake = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    const method = (init?.method ?? "GET").toUpperCase();
    const path = new URL(url, "http://page.invalid").pathname;
    const headers: Record<string, string> = {};
    new Headers(init?.headers).forEach((v, k) => (headers[k] = v));
    const req: RecordedRequest = { method, url, path, headers, body: init?.body == null ? null : String(init.body), signal: init?.signal ?? null };
    requests.push(req);
    const reply = routes.get(`${method} ${path}`);
    if (!reply) return new Response("Not found", { status: 404, headers: { "Content-Type": "text/plain" } });
    if (reply instanceof Response) return reply.clone();
    if (typeof reply === "function") return reply(req);
    if ("networkError" in reply) throw new TypeError(reply.networkError);
    return toResponse(reply);
  });
  vi.stubGlobal("fetch", fake);
  return {
    requests,
    route: (method, path, reply) => void routes.set(`${method.toUpperCase()} ${path}`, reply),
    requestsTo: (method, path) => requests.filter((r) => r.method === method.toUpperCase() && r.path === path),
  };
}
