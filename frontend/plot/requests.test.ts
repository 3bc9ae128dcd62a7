import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeFetch, type FakeFetch } from "../test/fakeFetch";
import { installFakeBridge } from "../test/fake-bridge/fakeBridge";
import { cadProxyPath, getJson, postText, PlotHttpError } from "./http";
import { bindPlotRuntime, createPlotOriginBinding, getPlotOrigin, resetPlotOrigin } from "./origin";
import { preferencesService } from "./preferences";
import * as requests from "./requests";

const ORIGIN = "http://127.0.0.1:49152";
let net: FakeFetch;

beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: ORIGIN });
});
afterEach(() => resetPlotOrigin());

describe("origin binding", () => {
  it.each([
    { case: "localhost instead of 127.0.0.1", origin: "http://localhost:8165" },
    { case: "trailing slash", origin: "http://127.0.0.1:8165/" },
    { case: "no port", origin: "http://127.0.0.1" },
    { case: "https", origin: "https://127.0.0.1:8165" },
    { case: "path after the port", origin: "http://127.0.0.1:8165/x" },
    { case: "another host", origin: "http://10.0.0.1:8165" },
  ])("refuses $case and stays unbound", ({ origin }) => {
    resetPlotOrigin();
    expect(() => bindPlotRuntime({ origin })).toThrow(`Plot returned an invalid origin: ${origin}`);
    expect(getPlotOrigin()).toBe("");
  });

  it("ensurePlotOrigin asks the shell once, and again only when forced", async () => {
    const shell = installFakeBridge();
    let port = 40000;
    shell.handle("ensure_plot_service", () => ({ origin: `http://127.0.0.1:${++port}` }));
    const binding = createPlotOriginBinding();
    expect(await binding.ensurePlotOrigin()).toBe("http://127.0.0.1:40001");
    expect(await binding.ensurePlotOrigin()).toBe("http://127.0.0.1:40001");
    expect(await binding.ensurePlotOrigin(true)).toBe("http://127.0.0.1:40002");
    expect(shell.callsOf("ensure_plot_service")).toHaveLength(2);
  });

  it.each([
    { case: "loopback address", dev: "http://127.0.0.1:5000/", bound: "http://127.0.0.1:5000" },
    { case: "localhost", dev: "http://localhost:5000", bound: "http://localhost:5000" },
    { case: "empty setting", dev: "", bound: null },
    { case: "remote host", dev: "http://example.com:5000", bound: null },
  ])("outside the shell takes the development origin: $case", async ({ dev, bound }) => {
    const binding = createPlotOriginBinding(dev);
    if (bound) expect(await binding.ensurePlotOrigin()).toBe(bound);
    else await expect(binding.ensurePlotOrigin()).rejects.toThrow(/must identify a loopback Plot service/);
  });
});

describe("typed requests", () => {
  it("throws PlotHttpError with status and body outside 2xx", async () => {
    net.route("GET", "/api/x", { text: "revision_conflict: stale", status: 409 });
    const err = await getJson("/api/x").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(PlotHttpError);
    expect(err).toMatchObject({ status: 409, body: "revision_conflict: stale", message: "HTTP 409: revision_conflict: stale" });
  });

  it("parses JSON only when the reply says so", async () => {
    net.route("GET", "/api/j", { json: { a: 1 } });
    net.route("GET", "/api/t", { text: '{"a":1}' });
    expect(await getJson("/api/j")).toEqual({ a: 1 });
    expect(await getJson("/api/t")).toBe('{"a":1}');
    expect(net.requests[0]).toMatchObject({ url: `${ORIGIN}/api/j`, headers: { accept: "application/json" } });
  });

  it("passes network errors through unchanged", async () => {
    net.route("POST", "/api/p", { networkError: "Failed to fetch" });
    await expect(postText("/api/p", "b")).rejects.toThrow(new TypeError("Failed to fetch"));
  });

  it("encodes the client id in proxy paths but not the operation", async () => {
    expect(cadProxyPath("a/b c", "printers")).toBe("/api/proxy/a%2Fb%20c/printers");
    net.route("GET", "/api/proxy/a%2Fb%20c/printers", { json: ["DWG To PDF.pc3"] });
    expect(await requests.getPrinters("a/b c")).toEqual(["DWG To PDF.pc3"]);
  });

  it("getPaperSizes throws when the reply is not JSON", async () => {
    net.route("POST", "/api/proxy/c1/papersizes", { text: "Error: no device" });
    await expect(requests.getPaperSizes("c1", "X.pc3")).rejects.toThrow(SyntaxError);
    expect(net.requests[0]).toMatchObject({ body: "X.pc3", headers: { "content-type": "text/plain" } });
  });

  it.each([
    { case: "uri-encoded path", headers: { "X-Vaskor-Output-Path": "%2Fout%2Fa%20b.pdf", "X-Vaskor-Output-Path-Encoding": "uri" }, called: ["/out/a b.pdf"] },
    { case: "path without the encoding marker", headers: { "X-Vaskor-Output-Path": "/out/a.pdf" }, called: [] },
    { case: "value that does not decode", headers: { "X-Vaskor-Output-Path": "%E0%A4%A", "X-Vaskor-Output-Path-Encoding": "uri" }, called: [] },
  ] as Array<{ case: string; headers: Record<string, string>; called: string[] }>)("nativePlot reports the written path only for a decodable $case", async ({ headers, called }) => {
    net.route("POST", "/api/proxy/c1/nativeplot", { text: "/out/x.pdf", headers });
    const seen: string[] = [];
    const params = { printer: "p", paper: "A4", outputPath: "/out", style: "s", layout: "Model", xmin: 0, ymin: 0, xmax: 1, ymax: 1, rotation: "landscape" };
    expect(await requests.nativePlot("c1", params, undefined, (p) => seen.push(p))).toBe("/out/x.pdf");
    expect(seen).toEqual(called);
    expect(JSON.parse(net.requests[0]?.body ?? "")).toEqual(params);
  });
});

describe("tolerant requests", () => {
  it.each([
    { case: "error status", reply: { text: "boom", status: 500 } },
    { case: "network error", reply: { networkError: "down" } },
    { case: "unreadable JSON", reply: { text: "not json", headers: { "Content-Type": "application/json" } } },
  ] as const)("turn a $case into their fallback", async ({ reply }) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    for (const [m, p] of [["GET", "/api/templates"], ["POST", "/api/templates/reset"], ["POST", "/api/proxy/c1/queryallblocks"],
      ["POST", "/api/proxy/c1/queryblocks"], ["POST", "/api/naming/single"], ["PUT", "/api/templates/t%201/default"],
      ["DELETE", "/api/templates/t%201"]] as const) net.route(m, p, reply);
    expect(await requests.apiGetAllTemplates()).toBeNull();
    expect(await requests.apiResetNamingTemplates()).toBeNull();
    expect(await requests.queryAllBlocks("c1")).toEqual([]);
    expect(await requests.queryBlocks("c1", 0, 0, 1, 1, "Model")).toEqual([]);
    expect(await requests.apiNamingSingle("/r", "p", "f", [])).toBeNull();
    if (reply !== undefined && !("headers" in reply)) {
      expect(await requests.apiSetDefaultTemplate("t 1")).toBe(false);
      expect(await requests.apiDeleteTemplate("t 1")).toBe(false);
    }
  });

  it("send no Accept header, and JSON bodies only with Content-Type", async () => {
    net.route("PUT", "/api/templates/t%201/default", { text: "" });
    net.route("POST", "/api/naming/single", { json: [] });
    expect(await requests.apiSetDefaultTemplate("t 1")).toBe(true);
    await requests.apiNamingSingle("/r", "p", "f", [], false, 0);
    await requests.apiNamingSingle("/r", "p", "f", [], true, 3);
    const [setDefault, noTotal, withTotal] = net.requests;
    expect(setDefault?.headers).toEqual({});
    expect(noTotal?.headers).toEqual({ "content-type": "application/json" });
    expect(JSON.parse(noTotal?.body ?? "")).not.toHaveProperty("frameIndexTotal");
    expect(JSON.parse(withTotal?.body ?? "")).toMatchObject({ frameIndexTotal: 3, preserveUnresolvedBlockReferences: true });
  });

  it("the module exports exactly the named request functions", () => {
    expect(Object.keys(requests).sort()).toEqual(
      [
        "getPrinters", "getStyles", "getLayouts", "getDwgPath", "getCurrentSpace", "getClientList", "getPaperSizes",
        "extractFrames", "extractPaperFrames", "switchSpace", "runLispNoWait", "openCadPlotDialog", "nativePlot",
        "openDwg", "closeDwg", "fixMissingFonts", "queryAllBlocks", "queryBlocks", "apiLog", "apiNamingSingle",
        "apiNamingMerge", "apiEnsureDirs", "apiPdfMergeSpecific", "scanFolderForDwgs", "apiGetAllTemplates",
        "apiResetNamingTemplates", "apiCreateTemplate", "apiUpdateTemplate", "apiSetDefaultTemplate",
        "apiDeleteTemplate", "isUsableCadClient", "analyzeFrames", "matchPapers", "savePaperMatch", "deletePublishTempDir",
      ].sort(),
    );
  });
});

describe("the connection token", () => {
  it("rides on every typed and tolerant request as a bearer header, never in the URL", async () => {
    bindPlotRuntime({ origin: ORIGIN, connectionToken: "tok-1" });
    net.route("GET", "/api/clients", { json: [] });
    net.route("POST", "/api/proxy/c1/extract", { text: "ok" });
    net.route("GET", "/api/templates", { json: [] });
    net.route("POST", "/api/naming/single", { json: [] });
    net.route("DELETE", "/api/templates/t", { text: "" });
    vi.spyOn(console, "info").mockImplementation(() => {});
    await requests.getClientList();
    await requests.extractFrames("c1");
    await requests.apiGetAllTemplates();
    await requests.apiNamingSingle("/r", "p", "f", []);
    await requests.apiDeleteTemplate("t");
    expect(net.requests).toHaveLength(5);
    for (const r of net.requests) {
      expect(r.headers.authorization, r.path).toBe("Bearer tok-1");
      expect(r.url).not.toContain("tok-1");
    }
  });

  it("is forgotten with the binding", async () => {
    bindPlotRuntime({ origin: ORIGIN, connectionToken: "tok-1" });
    resetPlotOrigin();
    bindPlotRuntime({ origin: ORIGIN });
    net.route("GET", "/api/clients", { json: [] });
    await requests.getClientList();
    expect(net.requests[0]?.headers).not.toHaveProperty("authorization");
  });
});

describe("user preferences", () => {
  it.each([
    { case: "empty save_dir falls to saveDir", raw: { save_dir: "", saveDir: "/out" }, expected: { saveDir: "/out" } },
    { case: "only ui_theme", raw: { ui_theme: "dark" }, expected: { themeMode: "dark", language: "" } },
    { case: "language over ui_language", raw: { language: "zh-CN", ui_language: "en-US" }, expected: { language: "zh-CN" } },
    { case: "output_mode first", raw: { output_mode: "merge", outputMode: "single" }, expected: { outputMode: "merge" } },
  ])("getUserPrefs maps $case", async ({ raw, expected }) => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    net.route("GET", "/api/userprefs", { json: raw });
    expect(await preferencesService.getUserPrefs()).toMatchObject(expected);
  });

  it("getUserPrefs logs the keys, never the values", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    net.route("GET", "/api/userprefs", { json: { last_login_email: "a@b.c", __platform_refresh_token: "secret-r" } });
    await preferencesService.getUserPrefs();
    const logged = JSON.stringify(info.mock.calls);
    expect(logged).not.toContain("secret-r");
    expect(logged).not.toContain("a@b.c");
    expect(logged).toContain("last_login_email");
  });

  it("writes a key with an encoded name and a {value} body", async () => {
    net.route("PUT", "/api/userprefs/last_login_email", { text: "" });
    await preferencesService.saveLastLoginEmail("  Some@One.COM ");
    expect(JSON.parse(net.requests[0]?.body ?? "")).toEqual({ value: "some@one.com" });
  });
});
