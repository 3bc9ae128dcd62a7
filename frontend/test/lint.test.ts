import { relative, resolve, sep } from "node:path";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

// The linter as part of the unit tier: a finding anywhere in the front end fails it, named by
// file, line and rule, so an import cycle or a broken hook rule cannot land unseen.
const ROOT = resolve(__dirname, "..");

function findings(results: ESLint.LintResult[]): string[] {
  return results.flatMap((r) =>
    r.messages.map((m) => `${relative(ROOT, r.filePath).split(sep).join("/")}:${m.line}: ${m.ruleId ?? "unused directive"}: ${m.message}`),
  );
}

describe("the linter over the front end", () => {
  // Follows every import of the tree for the cycle rule: tens of seconds on a busy machine.
  it("reports nothing: no import cycle, no broken hook rule, no disable comment without its reason", async () => {
    const results = await new ESLint({ cwd: ROOT }).lintFiles(["."]);
    expect(findings(results)).toEqual([]);
  }, 300_000);
});

describe("the lint setup", () => {
  const eslint = new ESLint({ cwd: ROOT, ignore: false });
  const found = async (file: string) =>
    (await eslint.lintFiles([`test/lint/fixtures/${file}`])).flatMap((r) => r.messages.map((m) => ({ line: m.line, rule: m.ruleId })));

  it.each([
    { case: "a cycle of value imports", file: "cycle/second.ts", expected: [{ line: 1, rule: "import-x/no-cycle" }] },
    { case: "a loop closed only by a type import, which the compiler erases", file: "cycle/typeOnlyPeer.ts", expected: [] },
    { case: "a missing hook dependency", file: "MissingDependency.tsx", expected: [{ line: 8, rule: "react-hooks/exhaustive-deps" }] },
    { case: "a hook after an early return", file: "ConditionalHook.tsx", expected: [{ line: 5, rule: "react-hooks/rules-of-hooks" }] },
    { case: "a ref written while rendering", file: "RefWriteInRender.tsx", expected: [{ line: 5, rule: "react-hooks/refs" }] },
    {
      case: "disable comments without a reason, or with nothing left to silence",
      file: "disableComments.ts",
      expected: [
        { line: 1, rule: "house/disable-needs-reason" },
        { line: 5, rule: null },
      ],
    },
  ])("finds $case", async ({ file, expected }) => {
    expect(await found(file)).toEqual(expected);
  }, 120_000);
});
