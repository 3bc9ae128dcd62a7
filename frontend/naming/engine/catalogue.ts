// The built-in variables of the naming language, their categories and which
// publish target (model space or sheet set) each belongs to.

export type NamingCategoryId =
  | "all"
  | "system_env"
  | "date"
  | "frame"
  | "sheet_set"
  | "sheet"
  | "publish"
  | "custom_properties"
  | "block_dynamic";

export interface NamingVariableCategory {
  id: NamingCategoryId;
  sortOrder: number;
}

export const namingVariableCategories: readonly NamingVariableCategory[] = (
  ["all", "system_env", "date", "frame", "sheet_set", "sheet", "publish", "custom_properties", "block_dynamic"] as const
).map((id, sortOrder) => ({ id, sortOrder }));

export interface NamingVariable {
  id: string;
  categoryId: string;
  categoryIds: string[];
  sortOrder: number;
  insertText: string;
  supportsCaseTransform: boolean;
  /** Only on entries the variable library adds for scanned attributes and imported properties. */
  displayTitle?: string;
  displayDescription?: string;
  sourceName?: string;
  runtimeBlock?: boolean;
  runtimeSheetSet?: boolean;
}

export type PublishTarget = "model" | "sheetset";

// Ids by the category that lists them, in catalogue order. The date and time
// entries are listed under System and also shown under Date & Time.
const systemIds = ["machinename", "username", "os", "locale", "timezone", "timezoneoffset"].map((s) => `system.${s}`);
const dateIds = ["date", "time", "datetime", "yyyymmdd", "yymmdd", "yyyymm", "year", "month", "day", "hhmmss", "timestamp"].map(
  (s) => `system.${s}`,
);
const frameIds = ["index", "dwgname", "layoutname", "paper", "scale", "style"].map((s) => `frame.${s}`);
const sheetSetIds = [
  "name",
  "dstfilename",
  "dstname",
  "description",
  "projectnumber",
  "projectname",
  "projectphase",
  "projectmilestone",
].map((s) => `sheetset.${s}`);
const sheetIds = [
  "name",
  "number",
  "title",
  "description",
  "includeforpublish",
  "sheetsetname",
  "revisionnumber",
  "revisiondate",
  "purpose",
  "category",
  "requiredlayoutname",
  "actuallayoutname",
  "relativepath",
  "subsetname",
  "toplevelsubsetname",
].map((s) => `sheet.${s}`);
const publishIds = ["publish.pageindex", "publish.totalpages"];

function entry(id: string, categoryIds: string[], sortOrder: number): NamingVariable {
  return { id, categoryId: categoryIds[0] as string, categoryIds, sortOrder, insertText: `[${id}]`, supportsCaseTransform: true };
}

const listed = (ids: string[], category: string, offset = 0) => ids.map((id, i) => entry(id, [category], offset + i));

export const namingVariableCatalogue: readonly NamingVariable[] = [
  ...listed(systemIds, "system_env"),
  ...dateIds.map((id, i) => entry(id, ["system_env", "date"], systemIds.length + i)),
  ...listed(frameIds, "frame"),
  ...listed(sheetSetIds, "sheet_set"),
  ...listed(sheetIds, "sheet"),
  ...listed(publishIds, "publish"),
];

const catalogueIds = new Set(namingVariableCatalogue.map((variable) => variable.id));

/** True when the id (any case) is a built-in variable. */
export function isCatalogueId(id: string): boolean {
  return catalogueIds.has(id.toLowerCase());
}

/** "sheetset" stays "sheetset"; anything else, a missing target included, is model space. */
export function publishTargetOf(target: unknown): PublishTarget {
  return target === "sheetset" ? "sheetset" : "model";
}

const sheetSetOnly = new Set(["sheet_set", "sheet", "custom_properties"]);

/** Frame variables serve model-space rules only; sheet and sheet-set ones serve sheet-set rules only. */
export function variableFitsTarget(variable: Pick<NamingVariable, "categoryId" | "categoryIds">, target: unknown): boolean {
  const categories = variable.categoryIds?.length ? variable.categoryIds : [variable.categoryId];
  if (publishTargetOf(target) === "model") return !categories.some((id) => sheetSetOnly.has(id));
  return !categories.includes("frame");
}

const sheetSetEditorIds = [
  "sheetset.name",
  "sheetset.dstfilename",
  "sheetset.dstname",
  "sheet.name",
  "sheet.number",
  "sheet.title",
  "sheet.sheetsetname",
  "sheet.requiredlayoutname",
  "sheet.actuallayoutname",
  "sheet.relativepath",
  "sheet.subsetname",
  "sheet.toplevelsubsetname",
];

/** The variables the virtual sheet-set editor offers, in catalogue order. */
export const sheetSetNameVariables: readonly NamingVariable[] = namingVariableCatalogue.filter(
  (variable) => variable.id.startsWith("system.") || sheetSetEditorIds.includes(variable.id),
);
