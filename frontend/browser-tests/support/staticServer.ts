import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve, sep } from "node:path";

/** The production build the tier serves. */
export const distDir = resolve(__dirname, "..", "..", process.env.PELVAR_FRONTEND_OUT_DIR || "dist");

// Same content types as the embed tool, so the page behaves as it does in the shell.
const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

export interface StaticServer {
  origin: string;
  appLogPosts: string[];
  /** The posts so far, also of a server in another process. */
  readAppLog(): Promise<string[]>;
  close(): Promise<void>;
}

export async function startStaticServer(root: string): Promise<StaticServer> {
  const appLogPosts: string[] = [];
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent((req.url ?? "/").split(/[?#]/)[0] ?? "/");
    if (req.method === "POST" && path === "/api/applog/app-log") {
      let body = "";
      req.on("data", (c: Buffer) => (body += c.toString("utf8")));
      req.on("end", () => {
        appLogPosts.push(body);
        res.writeHead(204).end();
      });
      return;
    }
    const rel = path === "/" ? "index.html" : path.replace(/^\/+/, "");
    const file = normalize(join(root, rel));
    if (!file.startsWith(root + sep)) {
      res.writeHead(404).end("Not found");
      return;
    }
    readFile(file)
      .then((bytes) => {
        res.writeHead(200, {
          "Content-Type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream",
        });
        res.end(bytes);
      })
      .catch(() => res.writeHead(404, { "Content-Type": "text/plain" }).end("Not found"));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return {
    origin: `http://127.0.0.1:${port}`,
    appLogPosts,
    readAppLog: async () => [...appLogPosts],
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}
