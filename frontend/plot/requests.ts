// One function per Plot service operation that the screens use. Typed ones throw the
// PlotHttpError or the network error; tolerant ones turn every failure into a fallback.
import { cadProxyPath, getJson, getText, plotFetch, postJson, postText } from "./http";
import { getPlotOrigin } from "./origin";
import type {
  AnalyzedFrame,
  BlockRecord,
  CadClientInfo,
  NamingFrame,
  NamingMergeResult,
  NamingSingleResult,
  NamingTemplate,
  NativePlotParams,
  PaperMatch,
  PaperMatchCacheEntry,
  PaperRecord,
  PdfMergeResult,
  PdfMergeTask,
} from "./types";

const JSON_HEADERS = { "Content-Type": "application/json" };

/** A plain request on the bound origin; null on any failure (status, network, parsing). */
async function tolerant<T>(path: string, init: RequestInit, parse = true): Promise<T | null> {
  try {
    const reply = await plotFetch(path, init);
    if (!reply.ok) return null;
    return parse ? ((await reply.json()) as T) : (true as T);
  } catch {
    return null;
  }
}

export function isUsableCadClient(client: CadClientInfo | null | undefined): boolean {
  return !!client && typeof client.clientId === "string" && client.clientId.trim() !== "" &&
    client.connected === true && client.documentReady === true;
}

export const getPrinters = (clientId: string, signal?: AbortSignal) =>
  getJson<string[]>(cadProxyPath(clientId, "printers"), signal);
export const getStyles = (clientId: string, signal?: AbortSignal) =>
  getJson<string[]>(cadProxyPath(clientId, "styles"), signal);
export const getLayouts = (clientId: string, signal?: AbortSignal) =>
  getJson<string[]>(cadProxyPath(clientId, "layouts"), signal);
export const getDwgPath = (clientId: string, signal?: AbortSignal) =>
  getText(cadProxyPath(clientId, "dwgpath"), signal);
export const getCurrentSpace = (clientId: string, signal?: AbortSignal) =>
  getText(cadProxyPath(clientId, "currentspace"), signal);

export async function getClientList(signal?: AbortSignal): Promise<{ count: number; clients: CadClientInfo[] }> {
  const reply = await getJson<CadClientInfo[]>("/api/clients", signal);
  const clients = Array.isArray(reply) ? reply : [];
  return { count: clients.length, clients };
}

export async function getPaperSizes(clientId: string, printerName: string, signal?: AbortSignal): Promise<PaperRecord[]> {
  const text = await postText(cadProxyPath(clientId, "papersizes"), printerName, signal);
  return JSON.parse(text) as PaperRecord[];
}

export const extractFrames = (clientId: string, signal?: AbortSignal) =>
  postText(cadProxyPath(clientId, "extract"), "", signal);
export const extractPaperFrames = (clientId: string, signal?: AbortSignal) =>
  postText(cadProxyPath(clientId, "extract-paper"), "", signal);
export const switchSpace = (clientId: string, spaceName: string, signal?: AbortSignal) =>
  postText(cadProxyPath(clientId, "switchspace"), spaceName, signal);
export const runLispNoWait = (clientId: string, lispText: string, signal?: AbortSignal) =>
  postText(cadProxyPath(clientId, "runlisp-nowait"), lispText, signal);
export const openCadPlotDialog = (clientId: string, signal?: AbortSignal) =>
  runLispNoWait(clientId, '(progn (initdia) (command "_.PLOT"))', signal);

export function nativePlot(
  clientId: string,
  params: NativePlotParams,
  signal?: AbortSignal,
  onOutputPath?: (path: string) => void,
): Promise<string> {
  return postText(cadProxyPath(clientId, "nativeplot"), JSON.stringify(params), signal, undefined, (reply) => {
    if (!onOutputPath) return;
    const raw = reply.headers.get("X-Vaskor-Output-Path");
    if (raw === null || reply.headers.get("X-Vaskor-Output-Path-Encoding") !== "uri") return;
    let path = "";
    try {
      path = decodeURIComponent(raw);
    } catch {
      return;
    }
    if (path) onOutputPath(path);
  });
}

export const openDwg = (clientId: string, dwgPath: string, signal?: AbortSignal) =>
  postText(cadProxyPath(clientId, "opendwg"), dwgPath, signal);
export const closeDwg = (clientId: string, signal?: AbortSignal) =>
  postText(cadProxyPath(clientId, "closedwg"), "", signal);
export const fixMissingFonts = (clientId: string, signal?: AbortSignal) =>
  postText(cadProxyPath(clientId, "fixmissingfonts"), "", signal);

export async function queryAllBlocks(clientId: string, signal?: AbortSignal): Promise<BlockRecord[]> {
  const path = cadProxyPath(clientId, "queryallblocks");
  try {
    console.info("[queryAllBlocks] request", getPlotOrigin() + path);
    const reply = await plotFetch(path, { method: "POST", signal });
    if (reply.status !== 200) console.warn("[queryAllBlocks] status", reply.status);
    if (!reply.ok) return [];
    const value: unknown = await reply.json();
    const list = Array.isArray(value) ? (value as BlockRecord[]) : [];
    console.info("[queryAllBlocks] items", list.length);
    return list;
  } catch (e) {
    console.warn("[queryAllBlocks] failed", e);
    return [];
  }
}

export async function queryBlocks(
  clientId: string,
  xmin: number,
  ymin: number,
  xmax: number,
  ymax: number,
  layout: string,
): Promise<BlockRecord[]> {
  const value = await tolerant<unknown>(cadProxyPath(clientId, "queryblocks"), {
    method: "POST",
    headers: JSON_HEADERS,
    body: JSON.stringify({ xmin, ymin, xmax, ymax, layout }),
  });
  return Array.isArray(value) ? (value as BlockRecord[]) : [];
}

export async function apiLog(message: string): Promise<void> {
  await tolerant("/api/logs", { method: "POST", headers: JSON_HEADERS, body: JSON.stringify({ message }) }, false);
}

function withFrameTotal<T extends object>(body: T, frameIndexTotal: number | undefined): T {
  return Number.isSafeInteger(frameIndexTotal) && (frameIndexTotal as number) > 0
    ? { ...body, frameIndexTotal }
    : body;
}

export function apiNamingSingle(
  rootPath: string,
  pathExpression: string,
  fileExpression: string,
  frames: NamingFrame[],
  preserveUnresolvedBlockReferences = false,
  frameIndexTotal?: number,
): Promise<NamingSingleResult[] | null> {
  const body = withFrameTotal(
    { rootPath, pathExpression, fileExpression, frames, preserveUnresolvedBlockReferences },
    frameIndexTotal,
  );
  return tolerant("/api/naming/single", { method: "POST", headers: JSON_HEADERS, body: JSON.stringify(body) });
}

export function apiNamingMerge(
  rootPath: string,
  pathExpression: string,
  fileExpression: string,
  pageExpression: string,
  frames: NamingFrame[],
  preserveUnresolvedBlockReferences = false,
  frameIndexTotal?: number,
): Promise<NamingMergeResult | null> {
  const body = withFrameTotal(
    { rootPath, pathExpression, fileExpression, pageExpression, frames, preserveUnresolvedBlockReferences },
    frameIndexTotal,
  );
  return tolerant("/api/naming/merge", { method: "POST", headers: JSON_HEADERS, body: JSON.stringify(body) });
}

export const apiEnsureDirs = (paths: string[]) =>
  tolerant<{ created: unknown }>("/api/naming/ensure-dirs", {
    method: "POST",
    headers: JSON_HEADERS,
    body: JSON.stringify(paths),
  });

export const apiPdfMergeSpecific = (mergeTasks: PdfMergeTask[]) =>
  tolerant<PdfMergeResult>("/api/pdfmerge/specific", {
    method: "POST",
    headers: JSON_HEADERS,
    body: JSON.stringify({ mergeTasks }),
  });

export const scanFolderForDwgs = (dirPath: string, recursive: boolean) =>
  postJson<Array<{ path: string }>>("/api/fs/scandwg", { dirPath, recursive });

export async function apiGetAllTemplates(): Promise<NamingTemplate[] | null> {
  const path = "/api/templates";
  try {
    console.info("[apiGetAllTemplates] request", getPlotOrigin() + path);
    const reply = await plotFetch(path);
    if (reply.status !== 200) console.warn("[apiGetAllTemplates] status", reply.status);
    if (!reply.ok) return null;
    const list = (await reply.json()) as NamingTemplate[];
    console.info("[apiGetAllTemplates] items", Array.isArray(list) ? list.length : 0);
    return list;
  } catch (e) {
    console.warn("[apiGetAllTemplates] failed", e);
    return null;
  }
}

export async function apiResetNamingTemplates(): Promise<NamingTemplate[] | null> {
  const value = await tolerant<unknown>("/api/templates/reset", {
    method: "POST",
    headers: JSON_HEADERS,
    body: JSON.stringify({ publishTarget: "all" }),
  });
  return Array.isArray(value) ? (value as NamingTemplate[]) : null;
}

export const apiCreateTemplate = (template: NamingTemplate) =>
  tolerant<NamingTemplate>("/api/templates", { method: "POST", headers: JSON_HEADERS, body: JSON.stringify(template) });

export const apiUpdateTemplate = (id: string, template: NamingTemplate) =>
  tolerant<NamingTemplate>(`/api/templates/${encodeURIComponent(id)}`, {
    method: "PUT",
    headers: JSON_HEADERS,
    body: JSON.stringify(template),
  });

export async function apiSetDefaultTemplate(id: string): Promise<boolean> {
  return (await tolerant(`/api/templates/${encodeURIComponent(id)}/default`, { method: "PUT" }, false)) === true;
}

export async function apiDeleteTemplate(id: string): Promise<boolean> {
  return (await tolerant(`/api/templates/${encodeURIComponent(id)}`, { method: "DELETE" }, false)) === true;
}

/** The frame rectangles found in a recognition text of the plug-in. */
export async function analyzeFrames(rawData: string, signal?: AbortSignal): Promise<AnalyzedFrame[]> {
  const reply = await postJson<{ frames?: AnalyzedFrame[] }>("/api/analyze/frames", { rawData }, signal);
  return Array.isArray(reply?.frames) ? reply.frames : [];
}

/** The paper each frame fits, index-aligned with the frames sent. */
export async function matchPapers(
  papers: Array<Pick<PaperRecord, "canonicalName" | "localeName" | "width" | "height">>,
  frames: AnalyzedFrame[],
  printerName: string,
  signal?: AbortSignal,
): Promise<PaperMatch[]> {
  const reply = await postJson<{ matches?: PaperMatch[] }>("/api/papermatch", { papers, frames, printerName }, signal);
  return Array.isArray(reply?.matches) ? reply.matches : [];
}

export const savePaperMatch = (entry: PaperMatchCacheEntry) => postJson<unknown>("/api/papermatch/cache", entry);

/** Deletes a temporary publish folder; true when the service removed it. */
export async function deletePublishTempDir(dirPath: string): Promise<boolean> {
  try {
    const reply = await plotFetch("/api/fs/delete-dir", {
      method: "POST",
      headers: JSON_HEADERS,
      body: JSON.stringify({ dirPath }),
    });
    return reply.ok;
  } catch {
    return false;
  }
}
