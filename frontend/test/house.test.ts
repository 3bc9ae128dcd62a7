import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve, sep } from "node:path";
import { describe, expect, it } from "vitest";

import {
  areaFindings,
  importCycles,
  importsOf,
  layerFindings,
  surfaceFindings,
  TEXT_RULES,
  textFindings,
  valueImportsOf,
  type SourceFile,
} from "./houseRules";

// The house rules of the front end, checked over the product's source tree.
const ROOT = resolve(__dirname, "..");
const SKIP = new Set(["node_modules", "dist", "test", "browser-tests", "__mocks__"]);

function sources(dir = ROOT): string[] {
  return readdirSync(dir).flatMap((name) => {
    if (SKIP.has(name)) return [];
    const full = join(dir, name);
    if (statSync(full).isDirectory()) return sources(full);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.endsWith(".d.ts") && !name.endsWith(".config.ts")
      ? [relative(ROOT, full).split(sep).join("/")]
      : [];
  });
}

const files: SourceFile[] = sources().map((path) => ({ path, text: readFileSync(join(ROOT, path), "utf8") }));

describe("house rules over the product tree", () => {
  it.each(TEXT_RULES)("$rule", (rule) => {
    expect(textFindings(files, rule)).toEqual([]);
  });

  it("base code imports only base code, and plot code only base and plot code", () => {
    expect(layerFindings(files)).toEqual([]);
  });

  // Resolves every import of the whole tree: seconds of work on a busy machine.
  it("nothing reaches into another area past its index", () => {
    expect(areaFindings(files)).toEqual([]);
  }, 60_000);

  it("engine surfaces export no components, non-components import no UI surface, the chrome mounts no other area, and no area imports the mount layer", () => {
    expect(surfaceFindings(files)).toEqual([]);
  }, 60_000);

  it("no files import one another round a loop", () => {
    expect(importCycles(files)).toEqual([]);
  }, 60_000);
});

// The checker itself, on small sources that each break one rule.
describe("house checker", () => {
  const markup = TEXT_RULES.find((r) => r.rule === "no markup from data")!;

  it.each([
    { case: "innerHTML assignment", line: "el.innerHTML = name;", found: true },
    { case: "outerHTML assignment", line: "el.outerHTML = name;", found: true },
    { case: "insertAdjacentHTML", line: 'el.insertAdjacentHTML("beforeend", name);', found: true },
    { case: "document.write", line: "document.write(name);", found: true },
    { case: "document.writeln", line: "document.writeln(name);", found: true },
    { case: "dangerouslySetInnerHTML", line: "<div dangerouslySetInnerHTML={{ __html: name }} />", found: true },
    { case: "textContent assignment", line: "el.textContent = name;", found: false },
    { case: "an innerHTML comparison", line: "if (el.innerHTML === '') return;", found: false },
  ])("markup rule on $case", ({ line, found }) => {
    const hits = textFindings([{ path: "frame/chrome/Name.tsx", text: `const a = 1;\n${line}\n` }], markup);
    expect(hits).toEqual(found ? [`frame/chrome/Name.tsx:2: ${line}`] : []);
  });

  it("reads multi-line imports and re-exports with the parser, naming the statement's line", () => {
    const text = [
      'import { a } from "react";',
      "import {",
      "  useMainWindowContext,",
      "  type MainWindowState,",
      '} from "../../workspace/mainWindow/MainWindowProvider";',
      "export {",
      "  x,",
      '} from "../chrome/TitleBar";',
      'const s = "import x from \'../fake\'";',
    ].join("\n");
    expect(importsOf({ path: "frame/widgets/Thing.tsx", text })).toEqual([
      { line: 1, target: null, specifier: "react" },
      { line: 2, target: "workspace/mainWindow/MainWindowProvider", specifier: "../../workspace/mainWindow/MainWindowProvider" },
      { line: 6, target: "frame/chrome/TitleBar", specifier: "../chrome/TitleBar" },
    ]);
  });

  it.each([
    { case: "base importing an area over several lines", path: "frame/widgets/A.tsx", text: 'import {\n  b,\n} from "../../workspace";\n', bad: true },
    { case: "base importing a frame area", path: "frame/lib/a.ts", text: 'import { b } from "../chrome/TitleBar";\n', bad: true },
    { case: "base importing the mount layer", path: "frame/appearance/a.ts", text: 'import { b } from "../AppRoot";\n', bad: true },
    { case: "base importing the dialog layer", path: "frame/widgets/Toast.tsx", text: 'import { b } from "./GlobalDialogLayer";\n', bad: true },
    { case: "base importing the Plot client", path: "frame/widgets/A.tsx", text: 'import { b } from "../../plot/requests";\n', bad: true },
    { case: "plot importing an area", path: "plot/a.ts", text: 'import { b } from "../frame/dashboard/X";\n', bad: true },
    { case: "base other than appearance importing the preferences client", path: "frame/widgets/A.tsx", text: 'import { b } from "../../plot/preferences";\n', bad: true },
    { case: "appearance importing the preferences client", path: "frame/appearance/a.ts", text: 'import { b } from "../../plot/preferences";\n', bad: false },
    { case: "appearance importing another Plot module", path: "frame/appearance/a.ts", text: 'import { b } from "../../plot/hub";\n', bad: true },
    { case: "base importing base", path: "frame/widgets/A.tsx", text: 'import { b } from "../lib/frames";\nimport s from "./A.module.css";\n', bad: false },
    { case: "plot importing plot and base", path: "plot/a.ts", text: 'import { b } from "./http";\nimport { c } from "../frame/lib/errorText";\n', bad: false },
    { case: "the dialog layer mounting an area", path: "frame/widgets/GlobalDialogLayer.tsx", text: 'import { b } from "../../workspace";\n', bad: false },
  ])("layers: $case", ({ path, text, bad }) => {
    expect(layerFindings([{ path, text }])).toHaveLength(bad ? 1 : 0);
  });

  it.each([
    { case: "past the index, over several lines", text: 'import {\n  b,\n} from "../../naming/editor/Editor";\n', bad: true },
    { case: "the folder itself", text: 'import { b } from "../../naming";\n', bad: false },
    { case: "the index", text: 'import { b } from "../../naming/index";\n', bad: false },
  ])("areas: $case", ({ text, bad }) => {
    expect(areaFindings([{ path: "workspace/batch/A.tsx", text }])).toHaveLength(bad ? 1 : 0);
  });
});

describe("house checker on the areas' surfaces", () => {
  const tree = (sources: Record<string, string | undefined>): SourceFile[] => Object.entries(sources).map(([path, text]) => ({ path, text: text ?? "" }));

  it.each([
    { case: "the frame's chrome past another part's surface", path: "frame/dashboard/A.tsx", text: 'import { b } from "../chrome/TitleBar";\n', bad: true },
    { case: "the frame's chrome through its ui", path: "frame/dashboard/A.tsx", text: 'import { b } from "../chrome/ui";\n', bad: false },
    { case: "an area through another's ui", path: "workspace/batch/A.tsx", text: 'import { b } from "../../naming/ui";\n', bad: false },
  ])("areas: $case", ({ path, text, bad }) => {
    expect(areaFindings([{ path, text }])).toHaveLength(bad ? 1 : 0);
  });

  it.each([
    { case: "an engine surface exporting a component", path: "naming/index.ts", text: 'export { Page } from "./Page";\n', bad: true },
    { case: "an engine surface exporting all of a component module", path: "naming/index.ts", text: 'export * from "./Page";\n', bad: true },
    { case: "an engine surface exporting a hook, a context and a type of a component module", path: "naming/index.ts", text: 'export { usePage, PageContext, type PageProps } from "./Page";\n', bad: false },
    { case: "an engine surface exporting a class of a plain module", path: "naming/index.ts", text: 'export { Engine } from "./engine";\n', bad: false },
    { case: "a store importing a UI surface", path: "workspace/thingStore.ts", text: 'import { Page } from "../naming/ui";\n', bad: true },
    { case: "a store importing a type of a UI surface", path: "workspace/thingStore.ts", text: 'import type { Page } from "../naming/ui";\n', bad: false },
    { case: "a component importing another area's UI surface", path: "workspace/Thing.tsx", text: 'import { Page } from "../naming/ui";\n', bad: false },
    { case: "the chrome importing another area's UI surface", path: "frame/chrome/Dock.tsx", text: 'import { Page } from "../../naming/ui";\n', bad: true },
    { case: "the mount layer importing a UI surface", path: "frame/MainLayout.tsx", text: 'import { Page } from "../naming/ui";\n', bad: false },
    { case: "an area importing the mount layer", path: "workspace/Thing.tsx", text: 'import { MainLayout } from "../frame/MainLayout";\n', bad: true },
    { case: "an area importing the route table", path: "workspace/Thing.tsx", text: 'import { routeTabs } from "../frame/routeTable";\n', bad: false },
  ])("surfaces: $case", ({ path, text, bad }) => {
    const files = tree({
      [path]: text,
      "naming/Page.tsx": "export function Page() { return null; }\n",
      "naming/engine.ts": "export class Engine {}\n",
      "naming/ui.ts": 'export { Page } from "./Page";\n',
      "frame/MainLayout.tsx": "export function MainLayout() { return null; }\n",
      "frame/routeTable.ts": "export const routeTabs = [];\n",
    });
    expect(surfaceFindings(files).filter((f) => f.startsWith(`${path}:`))).toHaveLength(bad ? 1 : 0);
  });

  it("reads type-only imports and re-exports as erased, and keeps mixed ones", () => {
    const text = [
      'import type { A } from "./a";',
      'import { type B } from "./b";',
      'import { type C, d } from "./c";',
      'export type { E } from "./e";',
      'export { type F } from "./f";',
      'import "./g";',
      'export * from "./h";',
    ].join("\n");
    expect(valueImportsOf({ path: "naming/x.ts", text }).map((i) => i.specifier)).toEqual(["./c", "./g", "./h"]);
  });

  it.each([
    {
      case: "a loop through a folder's index",
      sources: { "naming/index.ts": 'export { a } from "./a";\n', "naming/a.ts": 'import { w } from "../workspace";\nexport const a = w;\n', "workspace/index.ts": 'import { a } from "../naming";\nexport const w = a;\n' },
      cycles: [["naming/a.ts", "naming/index.ts", "workspace/index.ts"]],
    },
    {
      case: "a loop closed by a type import",
      sources: { "naming/a.ts": 'import type { W } from "../workspace/w";\nexport const a = 1;\n', "workspace/w.ts": 'import { a } from "../naming/a";\nexport type W = typeof a;\n' },
      cycles: [],
    },
    {
      case: "two loops apart",
      sources: { "a/x.ts": 'import "./y";\n', "a/y.ts": 'import "./x";\n', "b/x.tsx": 'import "./y";\n', "b/y.ts": 'import "./x";\n', "c/z.ts": 'import "../a/x";\n' },
      cycles: [
        ["a/x.ts", "a/y.ts"],
        ["b/x.tsx", "b/y.ts"],
      ],
    },
  ])("cycles: $case", ({ sources, cycles }) => {
    expect(importCycles(tree(sources))).toEqual(cycles);
  });
});
