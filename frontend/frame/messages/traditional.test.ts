// Every text shown under zh-TW is written in Traditional forms: the catalogue, the local tables
// beside their code, and the few inline texts that are chosen by language in code.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { Converter } from "opencc-js";
import { describe, expect, it } from "vitest";
import { helpArticles } from "../../support/helpArticles";
import { paperChangeText } from "../../workspace/currentDocument/currentDocumentRules";
import { resultsToastText } from "../../workspace/results/resultsRules";
import { isLocalTextTable } from "./local";
import type { LocalTextTable } from "./local";
import { messageRegistry } from "./registry";

const toTraditional = Converter({ from: "cn", to: "tw" });

/**
 * The Simplified characters of a text: those that change both alone and in the text's own
 * phrase context. The context keeps characters that are Traditional in their word (里 in 里程碑),
 * the single-character test keeps Taiwan's variant choices (布 in 發布) out.
 */
function simplifiedForms(text: string): string[] {
  const chars = [...text];
  const inContext = [...toTraditional(text)];
  const aligned = inContext.length === chars.length;
  return chars.filter((ch, i) => toTraditional(ch) !== ch && (!aligned || inContext[i] !== ch));
}

function leaves(tree: unknown, prefix = ""): [string, string][] {
  if (typeof tree === "string") return [[prefix, tree]];
  if (tree === null || typeof tree !== "object") return [];
  return Object.entries(tree as Record<string, unknown>).flatMap(([key, value]) => leaves(value, prefix ? `${prefix}.${key}` : key));
}

// A language's own name stays in its own script in every locale.
const ownNames = new Set(["common:locales.zh-CN"]);

describe("the Simplified-form check", () => {
  it.each([
    { text: "已快速导航至图纸集发布终端", found: ["导", "图", "纸", "发", "终"] },
    { text: "还原", found: ["还"] },
    { text: "專案里程碑", found: [] },
    { text: "發布", found: [] },
    { text: "已發佈 3/3 張圖紙", found: [] },
  ])("$text", ({ text, found }) => {
    expect(simplifiedForms(text)).toEqual(found);
  });
});

describe("zh-TW texts are Traditional", () => {
  it.each(["common", "variable"] as const)("catalogue %s", (ns) => {
    for (const [key, text] of leaves(messageRegistry["zh-TW"][ns])) {
      if (ownNames.has(`${ns}:${key}`)) continue;
      expect.soft(simplifiedForms(text), `${ns}:${key}: ${text}`).toEqual([]);
    }
  });

  const modules = import.meta.glob<Record<string, unknown>>(["../../**/texts.ts", "!../../node_modules/**"], { eager: true });
  const tables = Object.entries(modules).flatMap(([file, exports]) =>
    Object.entries(exports).filter(([, value]) => isLocalTextTable(value)).map(([name, value]) => ({ file, name, table: value as LocalTextTable })),
  );

  it("finds the local tables", () => {
    expect(tables.map(({ name }) => name)).toEqual(expect.arrayContaining(["headerTexts", "shortcutTexts", "workflowTexts", "sheetSetTexts", "runTexts"]));
  });

  it("every local table's Traditional text", () => {
    for (const { file, name, table } of tables) {
      for (const [key, entry] of Object.entries(table)) {
        expect.soft(simplifiedForms(entry.zht), `${file} ${name}.${key}: ${entry.zht}`).toEqual([]);
      }
    }
  });

  it("texts chosen by language inside code", () => {
    const texts = [
      ...helpArticles("zht").flatMap((a) => [a.question, ...("text" in a.answer ? [a.answer.text] : []), ...a.tags]),
      resultsToastText({ status: "warning", successCount: 1, totalCount: 2, historyTask: { taskKind: "sheetset" } } as never, false, "zht"),
      resultsToastText({ status: "success", successCount: 2, totalCount: 2, historyTask: null } as never, true, "zht"),
      paperChangeText(["A3"], "A1", 2, "zht") ?? "",
    ];
    for (const text of texts) expect.soft(simplifiedForms(text), text).toEqual([]);
  });
});

describe("Han texts in code", () => {
  const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
  const skipped = new Set(["node_modules", "dist", "browser-tests", "messages", "test", "bench"]);
  // Files whose Han texts are checked above through their own functions, or are not UI texts.
  const checkedElsewhere = new Set([
    "support/helpArticles.ts",
    "workspace/results/resultsRules.ts",
    "workspace/currentDocument/currentDocumentRules.ts",
    // Sample values of a naming preview, and the language switch's own script labels.
    "naming/engine/preview.ts",
    "frame/quick/Onboarding.tsx",
  ]);

  function sources(folder: string): string[] {
    return readdirSync(folder).flatMap((name) => {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) return skipped.has(name) ? [] : sources(path);
      return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && name !== "texts.ts" ? [path] : [];
    });
  }

  it("live in a local table, where the checks above see them", () => {
    const han = /[\u3400-\u9fff]/;
    const found = sources(root)
      .map((file) => relative(root, file))
      .filter((file) => !checkedElsewhere.has(file))
      .flatMap((file) =>
        readFileSync(join(root, file), "utf8")
          .split("\n")
          .map((line, i) => ({ line: line.replace(/\/\/.*$/, ""), at: `${file}:${i + 1}` }))
          .filter(({ line }) => han.test(line))
          .map(({ at, line }) => `${at} ${line.trim()}`),
      );
    expect(found).toEqual([]);
  });
});
