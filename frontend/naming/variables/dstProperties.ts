// The custom properties of a sheet-set file as run-time variables of the library: the
// sheet set's own, then each distinct sheet property (defined or used by a sheet).
import type { NamingVariable } from "../engine/catalogue";

interface Named {
  name?: unknown;
}

export interface DstPropertySource {
  name?: string;
  dstPath?: string;
  sheetSetCustomProperties?: Named[];
  sheetPropertyDefinitions?: Named[];
  sheets?: Array<{ customProperties?: Named[] }>;
}

const namesOf = (list: unknown): string[] =>
  (Array.isArray(list) ? (list as Named[]) : [])
    .map((p) => (typeof p?.name === "string" ? p.name.trim() : ""))
    .filter(Boolean);

export function sheetSetVariablesOf(
  snapshot: DstPropertySource,
  dstPath: string,
  texts: { sheetSetProperty: string; sheetProperty: string },
  locale?: string,
): NamingVariable[] {
  const own = [...new Set(namesOf(snapshot.sheetSetCustomProperties))];
  const sheetNames = [
    ...new Set([
      ...namesOf(snapshot.sheetPropertyDefinitions),
      ...(Array.isArray(snapshot.sheets) ? snapshot.sheets.flatMap((s) => namesOf(s?.customProperties)) : []),
    ]),
  ].sort(new Intl.Collator(locale || undefined).compare);
  const entry = (id: string, name: string, description: string, sortOrder: number): NamingVariable => ({
    id,
    categoryId: "custom_properties",
    categoryIds: ["custom_properties"],
    displayTitle: name,
    displayDescription: description,
    sourceName: dstPath,
    sortOrder,
    insertText: `[${id}]`,
    supportsCaseTransform: true,
    runtimeSheetSet: true,
  });
  return [
    ...own.map((name, i) => entry(`sheetset::${name}`, name, texts.sheetSetProperty, i)),
    ...sheetNames.map((name, i) => entry(`sheet::${name}`, name, texts.sheetProperty, own.length + i)),
  ];
}

/** The name the library shows for an imported file: its file name, else the snapshot's name. */
export const dstDisplayName = (dstPath: string, snapshot: DstPropertySource): string =>
  dstPath.split(/[\\/]/).filter(Boolean).pop() || (typeof snapshot.name === "string" ? snapshot.name : "");
