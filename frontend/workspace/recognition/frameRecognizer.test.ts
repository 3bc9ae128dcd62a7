import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { waitForNextFrame } from "../../frame/lib/frames";
import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import type { AnalyzedFrame, PaperRecord } from "../../plot/types";
import { installFakeFetch, type FakeFetch, type RecordedRequest } from "../../test/fakeFetch";
import { FrameRecognizer, type RecognitionInput } from "./frameRecognizer";
import { buildRecognizedSheets, withHandPaper } from "./recognizedSheet";

const CID = "cad 1";
const proxy = (op: string) => `/api/proxy/cad%201/${op}`;
const A3: PaperRecord = { canonicalName: "ISO_A3_(420.00_x_297.00_MM)", localeName: "ISO A3", width: 420, height: 297 };
const A4: PaperRecord = { canonicalName: "ISO_A4_(297.00_x_210.00_MM)", localeName: "ISO A4", width: 297, height: 210 };
const frame = (minX: number, w = 420, h = 297, layout?: string): AnalyzedFrame => ({
  minX,
  minY: 0,
  maxX: minX + w,
  maxY: h,
  width: w,
  height: h,
  ...(layout ? { layout } : {}),
});

let net: FakeFetch;
let input: RecognitionInput;
const recognizer = () => new FrameRecognizer(() => input);
const bodyOf = (req: RecordedRequest) => JSON.parse(req.body ?? "null");
/** A reply that waits until `release` is called. */
function held(reply: () => Response) {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  return { route: async () => (await gate, reply()), release };
}

beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
  input = { clientId: CID, paperList: [A3, A4], baseName: "Plan", printerName: "DWG To PDF.pc3" };
  net.route("POST", "/api/papermatch", (req) => {
    const { frames } = bodyOf(req) as { frames: AnalyzedFrame[] };
    return Response.json({
      matches: frames.map((f) =>
        f.width === 420 ? { matched: true, localeName: "ISO A3", canonicalName: A3.canonicalName, scale: 1 } : { matched: false, localeName: "", canonicalName: "", scale: 0 },
      ),
    });
  });
});
afterEach(() => resetPlotOrigin());

describe("recognition of the spaces", () => {
  it.each([
    ["Model", "model"],
    ["model", "model"],
    ["  ", "model"],
    ["Layout1", "layout"],
  ])("current space %j is recognised as %s", async (spaceName, expected) => {
    net.route("GET", proxy("currentspace"), { text: spaceName });
    net.route("POST", proxy("extract"), { text: "{model input}" });
    net.route("POST", proxy("switchspace"), { text: "OK" });
    net.route("POST", proxy("extract-paper"), { text: "R;0;0;420;297;Layout1" });
    net.route("POST", "/api/analyze/frames", { json: { frames: [frame(0)] } });
    const result = await recognizer().refresh("current", { dwgPath: "/d/Plan.dwg", baseName: "Plan" });
    expect(result?.sheets[0]?.layout).toBe(expected === "model" ? "Model" : "Layout1");
    expect(net.requestsTo("POST", proxy(expected === "model" ? "extract" : "extract-paper"))).toHaveLength(1);
    expect(result?.sheets[0]?.space).toBe("current");
  });

  it("sends the extract text unread to the frame analysis and builds one row per frame with its paper", async () => {
    net.route("POST", proxy("extract"), { text: "{input}" });
    net.route("POST", "/api/analyze/frames", { json: { frames: [frame(0), frame(500, 300, 200), frame(900, 420, 297, "Model")] } });
    const r = recognizer();
    const result = await r.refresh("model", { dwgPath: "/d/Plan.dwg", baseName: "Tower" });
    expect(bodyOf(net.requestsTo("POST", "/api/analyze/frames")[0]!)).toEqual({ rawData: "{input}" });
    expect(bodyOf(net.requestsTo("POST", "/api/papermatch")[0]!)).toMatchObject({
      papers: [
        { canonicalName: A3.canonicalName, localeName: "ISO A3", width: 420, height: 297 },
        { canonicalName: A4.canonicalName, localeName: "ISO A4", width: 297, height: 210 },
      ],
      printerName: "DWG To PDF.pc3",
    });
    expect(result?.sheets.map((s) => [s.seq, s.name, s.paperName, s.unmatched, s.layout])).toEqual([
      ["01", "Tower-01", "ISO A3", false, "Model"],
      ["02", "Tower-02", "", true, "Model"],
      ["03", "Tower-03", "ISO A3", false, "Model"],
    ]);
    expect(r.getState()).toMatchObject({ loading: false, recognitionRevision: 1, sourceDwgPath: "/d/Plan.dwg", sourceBaseName: "Tower" });
  });

  it.each(["None", "", "  None \n"])("an extract reply %j gives no rows and no analysis", async (reply) => {
    net.route("POST", proxy("extract"), { text: reply });
    const result = await recognizer().refresh("model");
    expect(result?.sheets).toEqual([]);
    expect(net.requestsTo("POST", "/api/analyze/frames")).toHaveLength(0);
    expect(net.requestsTo("POST", "/api/papermatch")).toHaveLength(0);
  });

  it("walks the paper layouts, skips one that fails, keeps layout order and switches back to Model", async () => {
    let current = "";
    net.route("POST", proxy("switchspace"), (req) => {
      current = req.body ?? "";
      return current === "Broken" ? new Response("Error: cannot switch", { status: 502 }) : new Response("OK");
    });
    net.route("POST", proxy("extract-paper"), () => new Response(current === "C" ? "None" : `R;0;0;420;297;${current}`));
    net.route("POST", "/api/analyze/frames", (req) => {
      const layout = (bodyOf(req).rawData as string).split(";")[5];
      return Response.json({ frames: [frame(0), frame(500, 420, 297, "ignored")].map((f) => ({ ...f, layout: f.layout ?? layout })) });
    });
    net.route("GET", proxy("layouts"), { json: ["A", "Broken", "B2", "C"] });
    const result = await recognizer().refresh("paper");
    expect(result?.sheets.map((s) => [s.layout, s.seq])).toEqual([
      ["A", "01"],
      ["A", "02"],
      ["B2", "03"],
      ["B2", "04"],
    ]);
    expect(net.requestsTo("POST", proxy("switchspace")).map((r) => r.body)).toEqual(["A", "Broken", "B2", "C", "Model"]);
  });

  it("keeps rows without paper when the paper match fails, and skips matching without papers", async () => {
    net.route("POST", proxy("extract"), { text: "{input}" });
    net.route("POST", "/api/analyze/frames", { json: { frames: [frame(0)] } });
    net.route("POST", "/api/papermatch", { text: "boom", status: 500 });
    expect((await recognizer().refresh("model"))?.sheets[0]).toMatchObject({ unmatched: true, paperName: "", scale: 0 });
    input = { ...input, paperList: [] };
    const before = net.requestsTo("POST", "/api/papermatch").length;
    expect((await recognizer().refresh("model"))?.sheets).toHaveLength(1);
    expect(net.requestsTo("POST", "/api/papermatch")).toHaveLength(before);
  });

  it("without a client resolves to null and asks nothing", async () => {
    input = { ...input, clientId: "" };
    expect(await recognizer().refresh("model")).toBeNull();
    expect(net.requests).toHaveLength(0);
  });
});

describe("newest request wins", () => {
  it("drops the rows and the failure of a superseded request", async () => {
    const first = held(() => new Response("CAD client cad 1 disconnected before answering extractFrames", { status: 502 }));
    let calls = 0;
    net.route("POST", proxy("extract"), () => (++calls === 1 ? first.route() : new Response("{second}")));
    net.route("POST", "/api/analyze/frames", { json: { frames: [frame(0), frame(500)] } });
    const r = recognizer();
    const older = r.refresh("model");
    await waitFor(() => calls === 1);
    const newer = await r.refresh("model");
    first.release();
    await expect(older).resolves.toBeNull();
    expect(newer?.sheets).toHaveLength(2);
    expect(r.getState()).toMatchObject({ loading: false, recognitionRevision: 1 });
    expect(r.getState().sheets).toHaveLength(2);
  });

  it("a Plot time-out of a hung CAD call ends the request with the service's message and clears loading", async () => {
    const hung = held(() => new Response("CAD client cad 1 did not answer extractFrames within 300 s", { status: 504 }));
    net.route("POST", proxy("extract"), hung.route);
    const r = recognizer();
    const pending = r.refresh("model");
    await waitFor(() => net.requestsTo("POST", proxy("extract")).length === 1);
    expect(r.getState().loading).toBe(true);
    hung.release();
    await expect(pending).rejects.toThrow("HTTP 504: CAD client cad 1 did not answer extractFrames within 300 s");
    expect(r.getState().loading).toBe(false);
  });

  it.each([
    ["a newer request", (r: FrameRecognizer) => r.refresh("model")],
    ["a clear", (r: FrameRecognizer) => r.clear()],
  ])("a layout walk overtaken by %s still switches the drawing back to Model, before the newer request's CAD work", async (_label, overtake) => {
    const inLayout = held(() => new Response("R;0;0;420;297;A"));
    net.route("GET", proxy("layouts"), { json: ["A", "B"] });
    net.route("POST", proxy("switchspace"), { text: "OK" });
    net.route("POST", proxy("extract-paper"), inLayout.route);
    net.route("POST", proxy("extract"), { text: "{model input}" });
    net.route("POST", "/api/analyze/frames", { json: { frames: [frame(0)] } });
    const r = recognizer();
    const walk = r.refresh("paper");
    await waitFor(() => net.requestsTo("POST", proxy("extract-paper")).length === 1);
    const newer = overtake(r);
    // Past the newer request's own frame wait, with the walk still in its layout.
    await waitForNextFrame();
    await waitForNextFrame();
    inLayout.release();
    await expect(walk).resolves.toBeNull();
    await newer;
    await waitFor(() => net.requestsTo("POST", proxy("switchspace")).length === 2);
    expect(net.requestsTo("POST", proxy("switchspace")).map((q) => q.body)).toEqual(["A", "Model"]);
    const order = net.requests.map((q) => q.path);
    const back = order.lastIndexOf(proxy("switchspace"));
    const model = order.indexOf(proxy("extract"));
    if (model >= 0) expect(model, order.join(" ")).toBeGreaterThan(back);
    expect(net.requestsTo("POST", proxy("extract-paper"))).toHaveLength(1);
  });

  it("clear drops the request in flight and ends loading", async () => {
    const slow = held(() => new Response("{input}"));
    net.route("POST", proxy("extract"), slow.route);
    net.route("POST", "/api/analyze/frames", { json: { frames: [frame(0)] } });
    const r = recognizer();
    const pending = r.refresh("model", { dwgPath: "/d/a.dwg" });
    await waitFor(() => net.requestsTo("POST", proxy("extract")).length === 1);
    r.clear();
    slow.release();
    await expect(pending).resolves.toBeNull();
    expect(r.getState()).toMatchObject({ loading: false, sheets: [], sourceDwgPath: "", recognitionRevision: 0 });
  });
});

describe("painting before the CAD work", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    delete (document as { visibilityState?: string }).visibilityState;
  });

  it("goes on to the extraction when a window that reports itself visible holds its frames back", async () => {
    // As the shell's window does in the first moments after it is shown again.
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    vi.stubGlobal("requestAnimationFrame", () => 1);
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    net.route("POST", proxy("extract"), { text: "{input}" });
    net.route("POST", "/api/analyze/frames", { json: { frames: [frame(0)] } });
    const outcome = await Promise.race([
      recognizer().refresh("model", { dwgPath: "/d/Plan.dwg", baseName: "Plan" }).then((r) => r?.sheets.length),
      new Promise((resolve) => setTimeout(() => resolve("still waiting for a frame"), 3000)),
    ]);
    expect(outcome).toBe(1);
  });
});

describe("rows", () => {
  it("pads the sequence to two digits and names rows after the base name", () => {
    const frames = Array.from({ length: 100 }, (_, i) => frame(i * 500));
    const rows = buildRecognizedSheets(frames, [], "P", "model", 42);
    expect([rows[8]!.seq, rows[99]!.seq, rows[99]!.name, rows[0]!.id]).toEqual(["09", "100", "P-100", "frame-0-42"]);
    expect(rows[0]).toMatchObject({ frameSize: "420x297", selected: false, status: "pending", unmatched: true });
  });

  it.each([
    ["the locale name", "ISO A4", { paperName: "ISO A4", matchedPaperCanon: A4.canonicalName, unmatched: false, scale: 1.41 }],
    ["the canonical name", A4.canonicalName, { paperName: "ISO A4", matchedPaperCanon: A4.canonicalName, unmatched: false }],
    ["an unknown name", "Custom 1", { paperName: "Custom 1", unmatched: true, scale: 0 }],
  ])("a paper chosen by hand by %s", (_label, name, expected) => {
    const rows = buildRecognizedSheets([frame(0, 420, 297), frame(500)], [], "P", "model");
    const changed = withHandPaper(rows, [rows[0]!.id], name, [A3, A4]);
    expect(changed[0]).toMatchObject(expected);
    expect(changed[0]!.matchedPaperCanon === undefined).toBe(name === "Custom 1");
    expect(changed[1]).toBe(rows[1]);
  });

  it("edits selection, status and names through the recognizer", async () => {
    net.route("POST", proxy("extract"), { text: "{input}" });
    net.route("POST", "/api/analyze/frames", { json: { frames: [frame(0), frame(500), frame(1000)] } });
    const r = recognizer();
    await r.refresh("model");
    const [a, b] = r.getState().sheets;
    r.toggleSelectAll(true);
    r.selectOnlySheet(b!.id);
    expect(r.getState().sheets.map((s) => s.selected)).toEqual([false, true, false]);
    r.toggleSelectRow(a!.id);
    expect(r.getState().sheets.map((s) => s.selected)).toEqual([true, true, false]);
    const before = r.getState().sheets;
    r.setSheetStatus("nope", "printed");
    r.setSheetStatus(a!.id, "pending");
    expect(r.getState().sheets).toBe(before);
    r.setSheetStatus(a!.id, "printed");
    expect(r.getState().sheets[0]!.status).toBe("printed");
    r.setSheetNames({ 2: "Renamed" }, 99);
    expect(r.getState().sheets[1]!.name).toBe("Plan-02");
    r.setSheetNames({ 2: "Renamed", 3: "Third" }, 1);
    expect(r.getState().sheets.map((s) => s.name)).toEqual(["Plan-01", "Renamed", "Third"]);
  });
});

describe("status changes of many rows", () => {
  it("take one change of the rows and keep the other rows' objects", async () => {
    net.route("POST", proxy("extract"), { text: "{input}" });
    net.route("POST", "/api/analyze/frames", { json: { frames: [frame(0), frame(500), frame(1000)] } });
    const r = recognizer();
    await r.refresh("model");
    const before = r.getState().sheets;
    let changes = 0;
    r.subscribe(() => (changes += 1));
    r.setSheetStatuses(new Map([[before[0]!.id, "printed"], [before[2]!.id, "failed"], ["gone", "printed"]]));
    const after = r.getState().sheets;
    expect(changes).toBe(1);
    expect(after.map((s) => s.status)).toEqual(["printed", "pending", "failed"]);
    expect(after[1]).toBe(before[1]);
    r.setSheetStatuses(new Map([[before[0]!.id, "printed"]]));
    expect(changes).toBe(1);
  });
});

async function waitFor(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !condition(); i += 1) await new Promise((resolve) => setTimeout(resolve, 5));
  expect(condition()).toBe(true);
}
