import { afterEach, describe, expect, it, vi } from "vitest";

import { classifyDrawingDrop, classifySheetSetDrop } from "./sheetSetDrop";
import { mergeRecentFiles } from "./recentFiles";
import { loadDrawingLayouts } from "./sheetSetRequests";
import { withDstCardsFirst, withDwgCardsMerged } from "./sources/sourceCards";
import type { SheetSetCard } from "./cardModel";

describe("recent files", () => {
  it.each([
    {
      case: "newest first across both kinds, a blank read as T",
      dst: [{ path: "/p/a.dst", lastOpenedAt: "2026-01-02 10:00:00Z" }],
      dwg: [{ path: "/p/b.dwg", lastOpenedAt: "2026-01-03T10:00:00Z" }, { path: "/p/c.dwg", lastOpenedAt: "2026-01-01T10:00:00Z" }],
      expected: ["dwg:/p/b.dwg", "dst:/p/a.dst", "dwg:/p/c.dwg"],
    },
    {
      case: "unparsable times last, in their own order",
      dst: [{ path: "/p/x.dst", lastOpenedAt: "yesterday" }, { path: "/p/y.dst", lastOpenedAt: "" }],
      dwg: [{ path: "/p/z.dwg", lastOpenedAt: "2020-05-05T00:00:00Z" }],
      expected: ["dwg:/p/z.dwg", "dst:/p/x.dst", "dst:/p/y.dst"],
    },
    {
      case: "paths of the wrong extension are dropped, the right one in any case kept and trimmed",
      dst: [{ path: " /p/A.DST ", lastOpenedAt: "2026-01-01T00:00:00Z" }, { path: "/p/a.dwg", lastOpenedAt: "2026-01-01T00:00:00Z" }],
      dwg: [{ path: "/p/n.dxf", lastOpenedAt: "2026-01-01T00:00:00Z" }],
      expected: ["dst:/p/A.DST"],
    },
    {
      case: "duplicates of kind and path key keep the newest",
      dst: [{ path: "C:\\W\\S.dst", lastOpenedAt: "2026-01-01T00:00:00Z" }, { path: "c:/w/s.DST", lastOpenedAt: "2026-02-01T00:00:00Z" }],
      dwg: [{ path: "c:/w/s.dwg", lastOpenedAt: "2026-01-15T00:00:00Z" }],
      expected: ["dst:c:/w/s.DST", "dwg:c:/w/s.dwg"],
    },
  ])("$case", ({ dst, dwg, expected }) => {
    expect(mergeRecentFiles(dst, dwg).map((r) => `${r.kind}:${r.path}`)).toEqual(expected);
  });

  it("keeps the ten newest", () => {
    const dst = Array.from({ length: 8 }, (_, i) => ({ path: `/p/${i}.dst`, lastOpenedAt: `2026-01-${String(10 + i).padStart(2, "0")}T00:00:00Z` }));
    const dwg = Array.from({ length: 8 }, (_, i) => ({ path: `/p/${i}.dwg`, lastOpenedAt: `2026-02-${String(10 + i).padStart(2, "0")}T00:00:00Z` }));
    const merged = mergeRecentFiles(dst, dwg);
    expect(merged).toHaveLength(10);
    expect(merged[0]!.path).toBe("/p/7.dwg");
    expect(merged.slice(-2).map((r) => r.path)).toEqual(["/p/7.dst", "/p/6.dst"]);
  });
});

describe("drops", () => {
  const items = (...list: Array<[string, "file" | "directory"]>) => list.map(([path, kind]) => ({ path, kind }));

  it.each([
    {
      case: "a DWG, a DXF and a folder",
      input: items(["/d/x.DWG", "file"], ["/d/y.dxf", "file"], ["/d/folder", "directory"]),
      expected: { dstFiles: [], zipFiles: [], dwgFiles: ["/d/x.DWG"], unsupported: ["/d/y.dxf", "/d/folder"] },
    },
    {
      case: "each kind once, duplicates by comparison key and by path key",
      input: items(
        ["C:\\S\\a.dst", "file"], ["c:/s/A.DST", "file"], ["/z/b.zip", "file"], ["/z/B.ZIP", "file"],
        ["/d/p.dwg", "file"], ["/d/P.dwg", "file"], ["  /d/p.dwg", "file"], ["/d/readme.txt", "file"],
      ),
      expected: { dstFiles: ["C:\\S\\a.dst"], zipFiles: ["/z/b.zip"], dwgFiles: ["/d/p.dwg", "/d/P.dwg"], unsupported: ["/d/readme.txt"] },
    },
    {
      case: "a folder named like a sheet set is unsupported",
      input: items(["/d/sets.dst", "directory"], ["  ", "file"]),
      expected: { dstFiles: [], zipFiles: [], dwgFiles: [], unsupported: ["/d/sets.dst", "  "] },
    },
  ])("sheet-set page: $case", ({ input, expected }) => {
    expect(classifySheetSetDrop(input)).toEqual(expected);
  });

  it("multi-drawing page: drawings and folders, the rest unsupported", () => {
    expect(classifyDrawingDrop(items(["/d/x.DWG", "file"], ["/d/y.dxf", "file"], ["/d/folder", "directory"], ["/d/FOLDER/", "directory"], ["/d/a.pdf", "file"]))).toEqual({
      drawings: ["/d/x.DWG", "/d/y.dxf"],
      directories: ["/d/folder"],
      unsupported: ["/d/a.pdf"],
    });
  });
});

describe("layouts requests", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("send 450 drawings as 200, 200 and 50 one after the other and join the replies in order", async () => {
    const sent: string[][] = [];
    let inFlight = 0;
    vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
      inFlight += 1;
      expect(inFlight).toBe(1);
      const body = JSON.parse(String(init.body)) as { source: string; dwgPaths: string[]; remember: boolean };
      expect(body).toMatchObject({ source: "files", remember: false });
      sent.push(body.dwgPaths);
      await new Promise((r) => setTimeout(r, 1));
      inFlight -= 1;
      return new Response(JSON.stringify({ drawings: body.dwgPaths.map((dwgPath) => ({ dwgPath })) }), { headers: { "content-type": "application/json" } });
    });
    const paths = Array.from({ length: 450 }, (_, i) => `/d/${i}.dwg`);
    const reply = await loadDrawingLayouts("client-1", { source: "files", paths, remember: false });
    expect(sent.map((s) => s.length)).toEqual([200, 200, 50]);
    expect(reply.drawings.map((d) => d.dwgPath)).toEqual(paths);
  });

  it("ask for the active document with an empty list", async () => {
    const bodies: unknown[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      expect(url).toContain("/api/sheetsets/client%201/drawing-layouts");
      bodies.push(JSON.parse(String(init.body)));
      return new Response(JSON.stringify({ drawings: [] }), { headers: { "content-type": "application/json" } });
    });
    await loadDrawingLayouts("client 1", { source: "active", paths: ["/ignored.dwg"], remember: true });
    expect(bodies).toEqual([{ source: "active", dwgPaths: [], remember: true }]);
  });
});

describe("card lists", () => {
  const card = (id: string, extra: Partial<SheetSetCard> = {}): SheetSetCard => ({
    id, type: "local_dst", name: id, sheetCount: 1, selectedCount: 1, isOpen: true, checked: true, loading: false, disciplines: [], ...extra,
  });

  it("a re-imported DST goes to the front and replaces the card of the same path key", () => {
    const list = [card("a", { dstPath: "/p/A.dst" }), card("b", { dstPath: "/p/b.dst" })];
    const again = card("a2", { dstPath: "/p/A.dst/" });
    expect(withDstCardsFirst(list, [again]).map((c) => c.id)).toEqual(["a2", "b"]);
  });

  it("drawing cards are replaced in place and new ones appended", () => {
    const list = [card("x", { type: "dwg_layouts" }), card("y"), card("z", { type: "dwg_layouts" })];
    const merged = withDwgCardsMerged(list, [card("new", { type: "dwg_layouts" }), card("x", { type: "dwg_layouts", name: "x2" })]);
    expect(merged.map((c) => `${c.id}:${c.name}`)).toEqual(["x:x2", "y:y", "z:z", "new:new"]);
  });
});
