import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import binding from "./binding-en-US.json";
import enCommon from "./en-US/common.json";
import glossaryTerms from "./glossary.json";
import { isLocalTextTable } from "./local";
import type { LocalTextTable } from "./local";
import { supportedLocales } from "./locale";
import type { LocaleCode } from "./locale";
import { mainI18n, messageRegistry } from "./registry";
import type { Namespace } from "./registry";
import { lookupText } from "./translate";

const locales: LocaleCode[] = ["en-US", "zh-CN", "zh-TW"];
const chineseLocales = ["zh-CN", "zh-TW"] as const;
const namespaces: Namespace[] = ["common", "variable"];

/** Flattens a table to [dotted key, value] in table order; definition tokens keep their dots. */
function flatten(tree: unknown, prefix = ""): [string, unknown][] {
  if (tree === null || typeof tree !== "object") return [[prefix, tree]];
  return Object.entries(tree as Record<string, unknown>).flatMap(([key, value]) =>
    value !== null && typeof value === "object" ? flatten(value, `${prefix}${key}.`) : [[`${prefix}${key}`, value]],
  );
}

const flat = Object.fromEntries(
  locales.map((locale) => [
    locale,
    Object.fromEntries(namespaces.map((ns) => [ns, flatten(messageRegistry[locale][ns])])),
  ]),
) as Record<LocaleCode, Record<Namespace, [string, unknown][]>>;

const texts = (locale: LocaleCode, ns: Namespace) => new Map(flat[locale][ns] as [string, string][]);
const placeholders = (text: string) => [...new Set([...text.matchAll(/\{([^}]+)\}/g)].map((m) => m[1]))].sort();

describe("catalogue shape", () => {
  it.each(namespaces)("%s: all locales flatten to the same keys in the same order", (ns) => {
    const english = flat["en-US"][ns].map(([key]) => key);
    for (const locale of chineseLocales) expect(flat[locale][ns].map(([key]) => key)).toEqual(english);
  });

  it("holds the counts of the catalogue: 1,066 common keys (222 flat, 39 sections) and 151 variable keys", () => {
    const common = messageRegistry["en-US"].common as Record<string, unknown>;
    const entries = Object.values(common);
    expect(flat["en-US"].common).toHaveLength(1066);
    expect(entries.filter((value) => typeof value === "string")).toHaveLength(222);
    expect(entries.filter((value) => typeof value === "object")).toHaveLength(39);
    const variable = messageRegistry["en-US"].variable;
    expect(Object.keys(variable)).toEqual(["ui", "categories", "transforms", "definitions"]);
    expect([variable.ui, variable.categories, variable.transforms, variable.definitions].map((part) => Object.keys(part).length)).toEqual([25, 9, 21, 48]);
    expect(flat["en-US"].variable).toHaveLength(151);
  });

  it("has sections of the listed sizes", () => {
    const sizes: Record<string, number> = {
      builtInNamingTemplates: 6, cadEntry: 2, printEntry: 7, printSettingsSavedNotice: 8, helpGuidance: 3,
      namingModal: 36, namingValidation: 5, userAccount: 16, sidebarUi: 5, namingRulesUi: 26, advancedOptions: 11,
      startup: 8, runtime: 13, cad: 15, workspace: 8, navigation: 1, apiRuntime: 13, runtimeLog: 15, appearance: 12,
      locales: 3, clientConsole: 19, publishProgress: 37, publishWorkflow: 35, errorBoundary: 2, sheetsetAdvanced: 20,
      sheetSetAdvancedOptions: 10, sheetsetArchive: 11, sheetsetHistory: 19, publishHistory: 63, publishResults: 29,
      upgradeLog: 6, updateNotice: 6, sheetsetUi: 45, sheetsetDwg: 30, updater: 51, loginUi: 18, support: 71,
      virtualSheetSetEditor: 132, failures: 27,
    };
    const common = messageRegistry["en-US"].common as Record<string, unknown>;
    const actual = Object.fromEntries(
      Object.entries(common).filter(([, value]) => typeof value === "object").map(([name, value]) => [name, flatten(value).length]),
    );
    expect(actual).toEqual(sizes);
    expect(Object.keys(actual)).toEqual(Object.keys(sizes));
  });

  it.each(locales)("%s: every leaf is a non-empty text without markup", (locale) => {
    for (const ns of namespaces) {
      for (const [key, value] of flat[locale][ns]) {
        expect.soft(typeof value, `${ns}:${key}`).toBe("string");
        expect.soft(String(value).trim(), `${ns}:${key}`).not.toBe("");
        // Plain text: no tags, and every brace belongs to a simple {name} placeholder (no plural syntax).
        expect.soft(String(value), `${ns}:${key}`).not.toMatch(/<\/?[a-z][^>]*>/i);
        expect.soft(String(value).replace(/\{\w+\}/g, ""), `${ns}:${key}`).not.toMatch(/[{}]/);
      }
    }
  });

  it("uses the same placeholder names for each key in every locale", () => {
    for (const ns of namespaces) {
      const english = texts("en-US", ns);
      for (const locale of chineseLocales) {
        for (const [key, text] of texts(locale, ns)) {
          expect.soft(placeholders(text), `${locale} ${ns}:${key}`).toEqual(placeholders(english.get(key) ?? ""));
        }
      }
    }
  });

  it("serves the same common objects to legacy screens", () => {
    expect(mainI18n.en).toBe(messageRegistry["en-US"].common);
    expect(mainI18n.en).toBe(enCommon);
    expect(mainI18n.zh).toBe(messageRegistry["zh-CN"].common);
    expect(mainI18n.zht).toBe(messageRegistry["zh-TW"].common);
  });

  it("shows each language's own name under locales in every table", () => {
    for (const locale of locales) {
      expect(messageRegistry[locale].common.locales).toEqual({ "zh-CN": "简体中文", "zh-TW": "繁體中文", "en-US": "English" });
    }
    expect(supportedLocales.map((entry) => lookupText(enCommon, entry.labelKey))).toEqual(["简体中文", "繁體中文", "English"]);
  });
});

describe("binding English rows", () => {
  it.each(namespaces)("%s: every binding row equals its en-US text", (ns) => {
    const english = texts("en-US", ns);
    const rows = Object.entries(binding[ns]);
    expect(rows.length).toBeGreaterThan(0);
    for (const [key, text] of rows) expect.soft(english.get(key), key).toBe(text);
  });

  it("keeps the rows the frame's screens depend on", () => {
    expect(binding.common["startup.preferenceSaveFailed"]).toBe(
      "The language preference could not be saved locally. Your choice may not be restored next time.",
    );
    expect(binding.common["workspace.offlineDescription"]).toBe(
      "{cadVersion} ({processName}, PID {processId}) has disconnected. Return Home or restart CAD to reconnect.",
    );
    expect(binding.variable["categories.custom_properties"]).toBe("Sheet-set / Sheet Custom");
  });
});

describe("run-time key families", () => {
  const families: { family: string; keys: string[] }[] = [
    {
      family: "home destinations",
      keys: ["model_current", "model_batch", "sheetset", "history", "settings_print", "settings_rules", "settings_appearance"]
        .flatMap((id) => [`clientConsole.routes.${id}.title`, `clientConsole.routes.${id}.description`]),
    },
    {
      family: "updater phases",
      keys: ["idle", "checking", "latest", "available", "downloading", "ready", "installing", "failed"]
        .flatMap((phase) => [`updater.${phase}`, `updater.${phase}Description`]),
    },
    {
      family: "support statuses",
      keys: ["open", "waiting_for_support", "waiting_for_user", "resolved", "closed"].map((status) => `support.statuses.${status}`),
    },
    { family: "locale labels", keys: supportedLocales.map((entry) => entry.labelKey) },
    { family: "appearance themes", keys: ["appearance.themeSystem", "appearance.themeLight", "appearance.themeDark"] },
    { family: "runtime log levels", keys: ["levelInfo", "levelWarn", "levelSuccess", "levelSocket"].map((level) => `runtimeLog.${level}`) },
  ];

  it.each(families)("$family: every member is a text in every locale", ({ keys }) => {
    for (const locale of locales) {
      for (const key of keys) expect.soft(lookupText(messageRegistry[locale].common, key), `${locale} ${key}`).toBeTruthy();
    }
  });
});

describe("glossary", () => {
  const strip = (text: string) => text.replace(/\[[^\]]*\]/g, "").replace(/\{[^}]*\}/g, "");
  const terms = glossaryTerms.terms;

  it.each(terms)("$term: each Chinese locale uses its one word and none of the alternatives", (term) => {
    const pattern = new RegExp(term.en, "i");
    for (const ns of namespaces) {
      const english = texts("en-US", ns);
      for (const locale of chineseLocales) {
        const word = term[locale];
        for (const [key, text] of texts(locale, ns)) {
          for (const alternative of term.forbidden[locale]) {
            expect.soft(text.includes(alternative), `${locale} ${ns}:${key} uses "${alternative}": ${text}`).toBe(false);
          }
          if (term.except.includes(key)) continue;
          if (pattern.test(strip(english.get(key) ?? ""))) {
            expect.soft(text.includes(word), `${locale} ${ns}:${key} should say "${word}": ${text}`).toBe(true);
          }
        }
      }
    }
  });

  it("zh-TW names a process 處理程序 everywhere", () => {
    for (const ns of namespaces) {
      for (const [key, text] of texts("zh-TW", ns)) {
        expect.soft(/(?<!處理)程序/.test(text), `zh-TW ${ns}:${key}: ${text}`).toBe(false);
      }
    }
  });

  it("gives zh-CN a single word for frame", () => {
    const zh = [...texts("zh-CN", "common").values(), ...texts("zh-CN", "variable").values()].join("\n");
    expect(zh).toContain("图框");
    for (const other of ["边框", "外框", "图幅框"]) expect(zh).not.toContain(other);
  });
});

describe("keys used by the code", () => {
  const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
  const skipped = new Set(["node_modules", "dist", "browser-tests", "messages"]);

  function sources(folder: string): string[] {
    return readdirSync(folder).flatMap((name) => {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) return skipped.has(name) ? [] : sources(path);
      return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
    });
  }

  const uses = sources(root).flatMap((file) => {
    const text = readFileSync(file, "utf8");
    const found: { file: string; key: string; ns: Namespace | "any" }[] = [];
    for (const match of text.matchAll(/\btranslate\(\s*[^,()]+,\s*["'](common|variable)["'],\s*["']([A-Za-z][\w.-]*)["']/g)) {
      found.push({ file: relative(root, file), ns: match[1] as Namespace, key: match[2]! });
    }
    for (const match of text.matchAll(/\bt\(\s*["']([A-Za-z][\w.-]*)["']/g)) {
      found.push({ file: relative(root, file), ns: "any", key: match[1]! });
    }
    return found;
  });

  it("finds every literal key in a table", () => {
    const has = (ns: Namespace, key: string) => lookupText(messageRegistry["en-US"][ns], key) !== undefined;
    const missing = uses.filter(({ ns, key }) => (ns === "any" ? !has("common", key) && !has("variable", key) : !has(ns, key)));
    expect(missing).toEqual([]);
  });
});

describe("local tables in texts.ts files", () => {
  const modules = import.meta.glob<Record<string, unknown>>(["../../**/texts.ts", "!../../node_modules/**"], { eager: true });
  const tables = Object.entries(modules).flatMap(([file, exports]) =>
    Object.entries(exports).filter(([, value]) => isLocalTextTable(value)).map(([name, value]) => ({ file, name, table: value as LocalTextTable })),
  );

  it("every texts.ts table has English and Simplified texts with matching placeholders", () => {
    for (const { file, name, table: entries } of tables) {
      for (const [key, entry] of Object.entries(entries)) {
        const where = `${file} ${name}.${key}`;
        expect.soft(entry.en.trim(), where).not.toBe("");
        expect.soft(entry.zh.trim(), where).not.toBe("");
        expect.soft(placeholders(entry.zh), where).toEqual(placeholders(entry.en));
        if (entry.zht !== undefined) {
          expect.soft(entry.zht.trim(), where).not.toBe("");
          expect.soft(placeholders(entry.zht), where).toEqual(placeholders(entry.en));
        }
      }
    }
  });
});
