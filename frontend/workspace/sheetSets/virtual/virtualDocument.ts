// The virtual sheet set of a drawing as the Plot service stores it, and the pure structure
// operations of its editor. Each operation returns a new document, or the same one when refused.

export const ROOT_ID = "@root";

/** The shared default of the Plot service, used when a document names no expression. */
export const DEFAULT_TOP_LEVEL_SUBSET_NAME_EXPRESSION = "PRJ-[sheet.name]-[Block::TITLE_BLOCK::DRAWING_NAME|lineBreaksToHyphen]";

export type VirtualNodeType = "sheet" | "subset";

export interface VirtualNodeRef {
  nodeType: VirtualNodeType;
  id: string;
}

export interface VirtualSubset {
  id: string;
  name: string;
  children: VirtualNodeRef[];
}

export interface VirtualSheet {
  id: string;
  titleOverride: string | null;
  number: string;
  layoutName: string;
  layoutHandle: string;
  tabOrder: number;
  isMissing: boolean;
}

export interface VirtualSheetSetDocument {
  documentId: string;
  dwgPath: string;
  revision: number;
  name: string;
  topLevelSubsetNameExpression?: string;
  rootChildren: VirtualNodeRef[];
  subsets: VirtualSubset[];
  sheets: VirtualSheet[];
}

export interface VirtualNamingResult {
  subsetId: string;
  oldName: string;
  newName: string;
  status: "generated" | "unchanged" | "skipped";
  duplicate: boolean;
  code: string;
  message: string;
}

/** A reply of the virtual-set rows; the snapshot's shape belongs to the sheet-set cards. */
export interface VirtualSheetSet {
  document: VirtualSheetSetDocument;
  snapshot?: unknown;
  initialStructure?: VirtualSheetSetDocument | null;
  namingResults?: VirtualNamingResult[];
}

export interface VirtualSheetSetRequest {
  documentId: string;
  dwgPath: string;
  expectedRevision: number;
  name: string;
  topLevelSubsetNameExpression: string;
  rootChildren: VirtualNodeRef[];
  subsets: { id: string; name: string; children: VirtualNodeRef[] }[];
  sheets: { id: string; titleOverride: string | null; number: string }[];
}

/** "number - title" when both are there, else whichever is; both trimmed. */
export function virtualSheetNodeName(number: string, title: string): string {
  const n = (number ?? "").trim();
  const t = (title ?? "").trim();
  return n && t ? `${n} - ${t}` : n || t;
}

export const sheetTitleOf = (sheet: VirtualSheet) => (sheet.titleOverride ?? sheet.layoutName) || "";
export const sheetNodeNameOf = (sheet: VirtualSheet) => virtualSheetNodeName(sheet.number, sheetTitleOf(sheet));

/** The document with its expression made explicit: the default when the field is absent. */
export function withDefaultExpression(document: VirtualSheetSetDocument): VirtualSheetSetDocument {
  if (typeof document.topLevelSubsetNameExpression === "string") return document;
  return { ...document, topLevelSubsetNameExpression: DEFAULT_TOP_LEVEL_SUBSET_NAME_EXPRESSION };
}

/** The save and naming body; layout names, handles, tab orders and missing flags stay with the service. */
export function toVirtualRequest(document: VirtualSheetSetDocument): VirtualSheetSetRequest {
  return {
    documentId: document.documentId,
    dwgPath: document.dwgPath,
    expectedRevision: document.revision,
    name: document.name,
    topLevelSubsetNameExpression: document.topLevelSubsetNameExpression ?? DEFAULT_TOP_LEVEL_SUBSET_NAME_EXPRESSION,
    rootChildren: document.rootChildren.map(({ nodeType, id }) => ({ nodeType, id })),
    subsets: document.subsets.map(({ id, name, children }) => ({ id, name, children: children.map(({ nodeType, id: c }) => ({ nodeType, id: c })) })),
    sheets: document.sheets.map(({ id, titleOverride, number }) => ({ id, titleOverride, number })),
  };
}

export const subsetOf = (document: VirtualSheetSetDocument, id: string) => document.subsets.find((s) => s.id === id);
export const sheetOf = (document: VirtualSheetSetDocument, id: string) => document.sheets.find((s) => s.id === id);

export function childrenOf(document: VirtualSheetSetDocument, id: string): VirtualNodeRef[] {
  if (id === ROOT_ID) return document.rootChildren;
  return subsetOf(document, id)?.children ?? [];
}

/** "@root", the subset whose children hold the node, or null. */
export function parentOf(document: VirtualSheetSetDocument, id: string): string | null {
  if (document.rootChildren.some((c) => c.id === id)) return ROOT_ID;
  return document.subsets.find((s) => s.children.some((c) => c.id === id))?.id ?? null;
}

export function descendantIds(document: VirtualSheetSetDocument, id: string): Set<string> {
  const found = new Set<string>();
  const stack = [...childrenOf(document, id)];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (found.has(node.id)) continue;
    found.add(node.id);
    if (node.nodeType === "subset") stack.push(...childrenOf(document, node.id));
  }
  return found;
}

export function nodeExists(document: VirtualSheetSetDocument, id: string): boolean {
  return id === ROOT_ID || !!subsetOf(document, id) || !!sheetOf(document, id);
}

function withChildren(document: VirtualSheetSetDocument, parentId: string, children: VirtualNodeRef[]): VirtualSheetSetDocument {
  if (parentId === ROOT_ID) return { ...document, rootChildren: children };
  return { ...document, subsets: document.subsets.map((s) => (s.id === parentId ? { ...s, children } : s)) };
}

/** Why a move cannot be made, or null when it can (it may still change nothing). */
function moveRefusal(document: VirtualSheetSetDocument, id: string, target: string): string | null {
  if (id === ROOT_ID) return "root";
  if (parentOf(document, id) === null) return "no parent";
  if (target === id || descendantIds(document, id).has(target)) return "cycle";
  if (target !== ROOT_ID && !subsetOf(document, target)) return "unknown target";
  return null;
}

/**
 * The index the node lands at in the target list once it has been taken out: the given
 * index less one when it moves forward within its own list, clamped; the end without an index.
 */
function effectiveIndex(document: VirtualSheetSetDocument, id: string, target: string, index: number | undefined): number {
  const source = parentOf(document, id);
  const list = childrenOf(document, target);
  const without = list.filter((c) => c.id !== id).length;
  if (index === undefined) return without;
  const from = list.findIndex((c) => c.id === id);
  const shifted = source === target && from >= 0 && from < index ? index - 1 : index;
  return Math.max(0, Math.min(without, shifted));
}

export function moveNode(document: VirtualSheetSetDocument, id: string, target: string, index?: number): VirtualSheetSetDocument {
  if (moveRefusal(document, id, target) !== null) return document;
  const source = parentOf(document, id)!;
  const sourceList = childrenOf(document, source);
  const node = sourceList.find((c) => c.id === id)!;
  const at = effectiveIndex(document, id, target, index);
  const taken = withChildren(document, source, sourceList.filter((c) => c.id !== id));
  const targetList = [...childrenOf(taken, target)];
  targetList.splice(at, 0, node);
  return withChildren(taken, target, targetList);
}

/** Valid and changing something: the editor offers only such moves. */
export function isMeaningfulMove(document: VirtualSheetSetDocument, id: string, target: string, index?: number): boolean {
  if (moveRefusal(document, id, target) !== null) return false;
  const source = parentOf(document, id);
  if (source !== target) return true;
  const from = childrenOf(document, source).findIndex((c) => c.id === id);
  return effectiveIndex(document, id, target, index) !== from;
}

export function dissolveSubset(document: VirtualSheetSetDocument, subsetId: string): VirtualSheetSetDocument {
  const subset = subsetOf(document, subsetId);
  const parent = parentOf(document, subsetId);
  if (!subset || parent === null) return document;
  const list = childrenOf(document, parent);
  const at = list.findIndex((c) => c.id === subsetId);
  const replaced = [...list.slice(0, at), ...subset.children, ...list.slice(at + 1)];
  const next = withChildren(document, parent, replaced);
  return { ...next, subsets: next.subsets.filter((s) => s.id !== subsetId) };
}

export function removeMissingSheet(document: VirtualSheetSetDocument, sheetId: string): VirtualSheetSetDocument {
  const sheet = sheetOf(document, sheetId);
  const parent = parentOf(document, sheetId);
  if (!sheet?.isMissing || parent === null) return document;
  const next = withChildren(document, parent, childrenOf(document, parent).filter((c) => c.id !== sheetId));
  return { ...next, sheets: next.sheets.filter((s) => s.id !== sheetId) };
}

/** Appends a new subset under the parent. */
export function addSubset(document: VirtualSheetSetDocument, parentId: string, id: string, name: string): VirtualSheetSetDocument {
  const parent = parentId === ROOT_ID || subsetOf(document, parentId) ? parentId : ROOT_ID;
  const next = withChildren(document, parent, [...childrenOf(document, parent), { nodeType: "subset", id }]);
  return { ...next, subsets: [...next.subsets, { id, name, children: [] }] };
}

export function renameNode(document: VirtualSheetSetDocument, id: string, name: string): VirtualSheetSetDocument {
  if (id === ROOT_ID) return { ...document, name };
  return { ...document, subsets: document.subsets.map((s) => (s.id === id ? { ...s, name } : s)) };
}

export function updateSheet(document: VirtualSheetSetDocument, id: string, patch: Partial<Pick<VirtualSheet, "titleOverride" | "number">>): VirtualSheetSetDocument {
  return { ...document, sheets: document.sheets.map((s) => (s.id === id ? { ...s, ...patch } : s)) };
}

export function hasInvalidNames(document: VirtualSheetSetDocument): boolean {
  if (document.name.trim() === "") return true;
  if (document.subsets.some((s) => s.name.trim() === "")) return true;
  return document.sheets.some((s) => s.titleOverride !== null && s.titleOverride.trim() === "");
}

export interface SheetCounts {
  available: number;
  missing: number;
}

/** Sheets of the whole subtree of a node, each counted once. */
export function sheetCountsOf(document: VirtualSheetSetDocument, id: string): SheetCounts {
  const counts = { available: 0, missing: 0 };
  for (const nodeId of descendantIds(document, id)) {
    const sheet = sheetOf(document, nodeId);
    if (!sheet) continue;
    if (sheet.isMissing) counts.missing += 1;
    else counts.available += 1;
  }
  return counts;
}

/** The top-level subsets take the names of the same ids from a naming reply; nothing else changes. */
export function adoptTopLevelNames(draft: VirtualSheetSetDocument, reply: VirtualSheetSetDocument): VirtualSheetSetDocument {
  const top = new Set(draft.rootChildren.filter((c) => c.nodeType === "subset").map((c) => c.id));
  const names = new Map(reply.subsets.filter((s) => top.has(s.id)).map((s) => [s.id, s.name]));
  return { ...draft, subsets: draft.subsets.map((s) => (names.has(s.id) ? { ...s, name: names.get(s.id)! } : s)) };
}

/** Trimmed, "/" separators, no trailing "/"; drive-letter and "//" paths also lower-cased. */
export function virtualPathKey(path: string): string {
  let key = (path ?? "").trim().replace(/\\/g, "/");
  while (key.length > 1 && key.endsWith("/")) key = key.slice(0, -1);
  return /^[a-zA-Z]:\//.test(key) || key.startsWith("//") ? key.toLowerCase() : key;
}
