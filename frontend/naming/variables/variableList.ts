// What the variable library lists: categories for the rule's target, entries by search and
// category, scanned attribute blocks, and tokens with a value transform.
import { variableFitsTarget, type NamingVariable, type NamingVariableCategory } from "../engine/catalogue";
import { parseNamingToken } from "../engine/tokens";

const excludedByTarget: Readonly<Record<string, readonly string[]>> = {
  model: ["sheet_set", "sheet", "custom_properties"],
  sheetset: ["frame"],
};

/** "all", the target's categories in order, then "block_dynamic". */
export function libraryCategories(categories: readonly NamingVariableCategory[], target: string): string[] {
  const excluded = excludedByTarget[target === "sheetset" ? "sheetset" : "model"] ?? [];
  const middle = [...categories]
    .filter((c) => c.id !== "all" && c.id !== "block_dynamic" && !excluded.includes(c.id))
    .sort((a, b) => a.sortOrder - b.sortOrder)
    .map((c) => c.id as string);
  return ["all", ...middle, "block_dynamic"];
}

export interface VariableFilter {
  target: string;
  category: string;
  /** The shared search, or the custom-property search in "custom_properties". */
  search: string;
  titleOf(variable: NamingVariable): { title: string; description: string };
}

export function visibleVariables(all: readonly NamingVariable[], filter: VariableFilter): NamingVariable[] {
  const needle = filter.search.trim().toLowerCase();
  return all.filter((variable) => {
    if (variable.runtimeBlock) return false;
    if (!variableFitsTarget(variable, filter.target)) return false;
    if (needle) {
      const { title, description } = filter.titleOf(variable);
      if (![title, description, variable.id].some((text) => text.toLowerCase().includes(needle))) return false;
    }
    return filter.category === "all" || variable.categoryIds.includes(filter.category);
  });
}

/** The token with "|transform" appended to its key, when the result still parses. */
export function withTransform(token: string, transform: string): string {
  if (!transform || !token.startsWith("[") || !token.endsWith("]")) return token;
  const content = `${token.slice(1, -1)}|${transform}`;
  return parseNamingToken(content).valid ? `[${content}]` : token;
}

export interface ScannedBlock {
  blockName: string;
  blockHandle: string;
  attributes: Array<{ tag: string }>;
}

/** Blocks merged by name (any case, first spelling and handle kept), tags once each, empty ones dropped. */
export function groupScannedBlocks(blocks: readonly unknown[]): ScannedBlock[] {
  const byName = new Map<string, { block: ScannedBlock; tags: Set<string> }>();
  for (const raw of blocks) {
    const block = raw as Partial<{ blockName: unknown; blockHandle: unknown; attributes: unknown }> | null;
    const name = typeof block?.blockName === "string" ? block.blockName.trim() : "";
    if (!name) continue;
    const key = name.toLowerCase();
    let entry = byName.get(key);
    if (!entry) {
      entry = { block: { blockName: name, blockHandle: String(block?.blockHandle ?? ""), attributes: [] }, tags: new Set() };
      byName.set(key, entry);
    }
    for (const attribute of Array.isArray(block?.attributes) ? block.attributes : []) {
      const tag = typeof attribute?.tag === "string" ? attribute.tag.trim() : "";
      if (!tag || entry.tags.has(tag.toLowerCase())) continue;
      entry.tags.add(tag.toLowerCase());
      entry.block.attributes.push({ tag });
    }
  }
  return [...byName.values()].map((e) => e.block).filter((b) => b.attributes.length > 0);
}

/** One run-time entry per attribute of the scanned blocks. */
export function blockVariablesOf(blocks: readonly ScannedBlock[]): NamingVariable[] {
  return blocks.flatMap((block, b) =>
    block.attributes.map((attribute, a) => {
      const id = `Block::${block.blockName}::${attribute.tag}`;
      return {
        id,
        categoryId: "block_dynamic",
        categoryIds: ["block_dynamic"],
        displayTitle: block.blockName,
        displayDescription: attribute.tag,
        sortOrder: b * 1000 + a,
        insertText: `[${id}]`,
        supportsCaseTransform: true,
        runtimeBlock: true,
      };
    }),
  );
}
