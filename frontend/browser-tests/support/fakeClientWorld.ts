import { connectFakeCadPlugin, type FakeCadClientInfo, type FakeCadPlugin } from "./fakeCadPlugin";
import type { BrowserFixture } from "./fixture";
import { useWorld } from "./world";

// A test file's world for screens that need CAD clients in the list but no drawing work: the
// fixture, and plug-ins that join the Plot service's /cadHub as these clients, closed after
// the file's last test.

/** A client with a ready drawing, for screens reached through its workspace. */
export const TOWER_CLIENT: FakeCadClientInfo = {
  clientId: "cad-tower",
  clientName: "AutoCAD 2026",
  cadVersion: "AutoCAD",
  processName: "acad",
  processId: 4242,
  documentReady: true,
  activeDocumentName: "tower.dwg",
  activeDocumentPath: "/jobs/tower.dwg",
};

export interface FakeClientWorld {
  readonly fx: BrowserFixture;
  readonly clients: readonly FakeCadPlugin[];
}

export function useFakeClientWorld(file: string, infos: FakeCadClientInfo[] = [TOWER_CLIENT]): FakeClientWorld {
  const clients: FakeCadPlugin[] = [];
  const base = useWorld(file, {
    async start(fx) {
      const { origin, instanceId } = fx.plot!.descriptor;
      for (const info of infos) clients.push(await connectFakeCadPlugin(origin, instanceId, info));
    },
    async stop() {
      for (const client of clients) client.close();
    },
  });
  return {
    get fx() {
      return base.fx;
    },
    clients,
  };
}
