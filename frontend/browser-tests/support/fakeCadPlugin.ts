import { randomBytes } from "node:crypto";
import { request } from "node:http";
import type { Socket } from "node:net";

import { plotTokenFor } from "../../../tests/e2e/support/plotAuth";

// A CAD plug-in's side of /cadHub, enough to make the Plot service list a client: the
// upgrade with the plug-in's query keys, the JSON hub handshake, state changes and pings.
const RS = "\u001e";

function frame(text: string): Buffer {
  const payload = Buffer.from(text, "utf8");
  const mask = randomBytes(4);
  const len = payload.length;
  const head = len < 126 ? Buffer.from([0x81, 0x80 | len]) : Buffer.from([0x81, 0x80 | 126, len >> 8, len & 0xff]);
  const body = Buffer.alloc(len);
  for (let i = 0; i < len; i++) body[i] = payload[i]! ^ mask[i % 4]!;
  return Buffer.concat([head, mask, body]);
}

export interface FakeCadClientInfo {
  clientId: string;
  clientName?: string;
  cadVersion?: string;
  processName?: string;
  processId?: number;
  documentReady?: boolean;
  activeDocumentName?: string;
  activeDocumentPath?: string;
}

export interface FakeCadPlugin {
  setDocument(ready: boolean, name: string, path: string): void;
  close(): void;
}

export function connectFakeCadPlugin(origin: string, instanceId: string, info: FakeCadClientInfo): Promise<FakeCadPlugin> {
  const url = new URL(origin);
  const query = new URLSearchParams({
    clientId: info.clientId,
    clientName: info.clientName ?? "AutoCAD 2025",
    cadVersion: info.cadVersion ?? "AutoCAD 2025",
    processName: info.processName ?? "acad",
    processId: String(info.processId ?? 4242),
    platform: "darwin",
    pluginVersion: "1.0.34",
    serviceInstanceId: instanceId,
    documentReady: String(info.documentReady ?? true),
    activeDocumentName: info.activeDocumentName ?? "Drawing1.dwg",
    activeDocumentPath: info.activeDocumentPath ?? "/drawings/Drawing1.dwg",
  });
  return new Promise((resolve, reject) => {
    const req = request({
      host: "127.0.0.1",
      port: Number(url.port),
      // Spaces as %20, as the plug-in sends them: a query's "+" is no space to the hub.
      path: `/cadHub?${query.toString().replace(/\+/g, "%20")}`,
      headers: {
        Host: `127.0.0.1:${url.port}`,
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": randomBytes(16).toString("base64"),
        // The plug-in's own user: the token of the service's runtime.json.
        ...(plotTokenFor(url.origin) ? { Authorization: `Bearer ${plotTokenFor(url.origin)}` } : {}),
      },
    });
    req.on("response", (res) => reject(new Error(`cadHub upgrade refused: HTTP ${res.statusCode}`)));
    req.on("error", reject);
    req.on("upgrade", (_res, socket: Socket) => {
      socket.on("data", () => {});
      socket.on("error", () => {});
      const send = (record: unknown) => {
        if (!socket.destroyed) socket.write(frame(JSON.stringify(record) + RS));
      };
      send({ protocol: "json", version: 1 });
      const ping = setInterval(() => send({ type: 6 }), 10_000);
      resolve({
        setDocument: (ready, name, path) =>
          send({ type: 1, target: "CadStateChanged", arguments: [ready, name, path] }),
        close: () => {
          clearInterval(ping);
          socket.destroy();
        },
      });
    });
    req.end();
  });
}
