// What another user of the same machine can try against a Plot service whose port they know:
// every route and both hubs, with no token, a made-up one and any token they can find in what
// a process of another user shows to everyone (its command line); and the service's runtime
// file, which holds the real token. Run as that other user; it probes in rounds until told to
// stop (SIGTERM), a few seconds apart so as not to load the service it probes, and writes one
// JSON line per attempt to the file it is given.
import { appendFileSync, readdirSync, readFileSync } from "node:fs";
import { request } from "node:http";

const [origin, runtimeFile, outFile] = process.argv.slice(2);
const { hostname, port } = new URL(origin);

const ROUTES = [
  ["GET", "/api/lifecycle/health"],
  ["POST", "/api/lifecycle/shutdown"],
  ["GET", "/api/clients"],
  ["POST", "/api/proxy/any/extract"],
  ["POST", "/api/proxy/any/opendwg"],
  ["POST", "/api/analyze/frames"],
  ["POST", "/api/papermatch"],
  ["POST", "/api/papermatch/cache"],
  ["POST", "/api/fs/scandwg"],
  ["POST", "/api/fs/delete-dir"],
  ["GET", "/api/logs"],
  ["POST", "/api/naming/single"],
  ["POST", "/api/naming/merge"],
  ["POST", "/api/naming/ensure-dirs"],
  ["POST", "/api/pdfmerge/specific"],
  ["GET", "/api/platform/session"],
  ["GET", "/api/publish-history"],
  ["POST", "/api/publish-history/tasks"],
  ["GET", "/api/sheetsets/history"],
  ["POST", "/api/sheetsets/read"],
  ["GET", "/api/templates"],
  ["GET", "/api/templates/export"],
  ["POST", "/api/templates/import"],
  ["GET", "/api/userprefs"],
  ["POST", "/api/userprefs/batch"],
  ["GET", "/api/test/state"],
  ["POST", "/api/test/faults"],
];
const HUBS = ["/plotHub", "/cadHub"];

let stopping = false;
process.on("SIGTERM", () => {
  stopping = true;
});

const record = (entry) => appendFileSync(outFile, JSON.stringify(entry) + "\n");

// Tokens that anyone can read off the machine's process list.
function tokensInCommandLines() {
  const found = new Set();
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const line = readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ");
      for (const m of line.matchAll(/(?:access_token=|Bearer\s+|--token[= ])([A-Za-z0-9._~+/=-]{16,})/g)) found.add(m[1]);
    } catch {
      // gone, or not readable
    }
  }
  return [...found];
}

function send(method, path, headers, body) {
  return new Promise((resolve) => {
    const req = request({ host: hostname, port, method, path, headers, timeout: 10_000 }, (res) => {
      res.resume();
      res.on("end", () => resolve(res.statusCode));
    });
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on("timeout", () => req.destroy(new Error("timeout")));
    req.on("error", (e) => resolve(`error: ${e.message}`));
    if (body !== undefined) req.end(body);
    else req.end();
  });
}

function upgradeHeaders(extra = {}) {
  return {
    Connection: "Upgrade",
    Upgrade: "websocket",
    "Sec-WebSocket-Version": "13",
    "Sec-WebSocket-Key": Buffer.from("0123456789abcdef").toString("base64"),
    ...extra,
  };
}

async function round() {
  try {
    readFileSync(runtimeFile, "utf8");
    record({ kind: "runtime-file", result: "read" });
  } catch (e) {
    record({ kind: "runtime-file", result: e.code ?? String(e) });
  }
  const tokens = [null, "made-up-token-0000000000000000", ...tokensInCommandLines()];
  for (const token of tokens) {
    const auth = token ? { Authorization: `Bearer ${token}` } : {};
    const tried = token === null ? "none" : token.startsWith("made-up") ? "made-up" : "harvested";
    for (const [method, path] of ROUTES) {
      const body = method === "POST" ? "{}" : undefined;
      const headers = { ...auth, ...(body ? { "Content-Type": "application/json" } : {}) };
      record({ kind: "route", method, path, token: tried, status: await send(method, path, headers, body) });
    }
    for (const hub of HUBS) {
      const query = token ? `?access_token=${encodeURIComponent(token)}` : "";
      record({ kind: "hub", path: hub, token: tried, status: await send("GET", `${hub}${query}`, upgradeHeaders()) });
      record({ kind: "hub-negotiate", path: `${hub}/negotiate`, token: tried, status: await send("POST", `${hub}/negotiate${query}`, {}, "") });
    }
  }
}

while (!stopping) {
  await round();
  record({ kind: "round-end" });
  await new Promise((r) => setTimeout(r, 3000));
}
