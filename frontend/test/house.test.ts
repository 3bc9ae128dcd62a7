import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve, sep } from "node:path";
import { describe, expect, it } from "vitest";

import { areaFindings, importsOf, layerFindings, TEXT_RULES, textFindings, type SourceFile } from "./houseRules";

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
