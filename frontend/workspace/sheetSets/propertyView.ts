// What the properties dialog shows of a sheet-set node: the node, its section and field
// labels, and each value as the user reads it. Pure.
import { sheetNodeName, type PropertyField, type PropertyView, type SheetSetPropertyTarget, type SheetSetSnapshot, type SnapshotSubset } from "./cardModel";
import { sheetSetText, sheetSetTexts, type SheetSetTextKey } from "./texts";

export interface PropertyNode {
  nodeType: SheetSetPropertyTarget["nodeType"];
  name: string;
  propertyView: PropertyView;
}

const EMPTY_VIEW: PropertyView = { sections: [] };

function findSubset(list: readonly SnapshotSubset[] | undefined, id: string): SnapshotSubset | undefined {
  for (const s of list ?? []) {
    if (s.id === id) return s;
    const inner = findSubset(s.subsets, id);
    if (inner) return inner;
  }
  return undefined;
}

/** The node a target names in the snapshot, or none. */
export function findPropertyNode(snapshot: SheetSetSnapshot, target: Pick<SheetSetPropertyTarget, "nodeType" | "nodeId">): PropertyNode | null {
  if (target.nodeType === "sheetSet") {
    return { nodeType: "sheetSet", name: snapshot.name ?? "", propertyView: snapshot.propertyView ?? EMPTY_VIEW };
  }
  if (target.nodeType === "sheet") {
    const sheet = (snapshot.sheets ?? []).find((s) => s.id === target.nodeId);
    if (!sheet) return null;
    return { nodeType: "sheet", name: sheet.name || sheetNodeName(sheet.number, sheet.title), propertyView: sheet.propertyView ?? EMPTY_VIEW };
  }
  const subset = findSubset(snapshot.subsets, target.nodeId);
  return subset ? { nodeType: "subset", name: subset.name, propertyView: subset.propertyView ?? EMPTY_VIEW } : null;
}

const known = (key: string): key is SheetSetTextKey => Object.prototype.hasOwnProperty.call(sheetSetTexts, key);

/** A section's label; an unlisted key shows itself. */
export function sectionLabel(key: string, lang: string): string {
  const name = `section.${key}`;
  return known(name) ? sheetSetText(name, lang) : key;
}

/** A field's label; an unlisted key (a custom property's name) shows itself. */
export function fieldLabel(sectionKey: string, key: string, lang: string): string {
  // Custom-property sections hold the property names themselves as keys.
  if (/CustomProperties$|PropertyDefinitions$/.test(sectionKey)) return key;
  const name = `field.${key}`;
  return known(name) ? sheetSetText(name, lang) : key;
}

export function fieldValue(field: Pick<PropertyField, "key" | "value">, lang: string): string {
  const value = field.value ?? "";
  if (field.key === "publishBehavior" && value === "followSheetIncludeForPublish") return sheetSetText("followInclude", lang);
  if (value === "true") return sheetSetText("yes", lang);
  if (value === "false") return sheetSetText("no", lang);
  if (field.key === "layoutResolution" && value === "found") return sheetSetText("found", lang);
  if (field.key === "layoutResolution" && value === "missing") return sheetSetText("notFound", lang);
  return value === "" ? "—" : value;
}

/** The notes beside a value: where it comes from and its stored flags and type. */
export function fieldNotes(field: PropertyField, lang: string): string[] {
  const notes: string[] = [];
  if (field.status === "inherited") notes.push(`${sheetSetText("inheritedFrom", lang)}：${field.sourceNodeName || "—"}`);
  else if (field.status === "default") notes.push(sheetSetText("defaultValue", lang));
  else if (field.status === "computed") notes.push(sheetSetText("resolved", lang));
  if (field.flags !== undefined && field.flags !== null && String(field.flags) !== "") notes.push(`Flags=${field.flags}`);
  if (field.variantType !== undefined && field.variantType !== null && String(field.variantType) !== "") notes.push(`vt=${field.variantType}`);
  return notes;
}
