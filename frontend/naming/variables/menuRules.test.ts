import { describe, expect, it } from "vitest";

import { filterScannedBlocks, placeTransformMenu, wrapIndex } from "./menuRules";

describe("placeTransformMenu", () => {
  it.each([
    { case: "room above for the whole menu opens upward", above: 200, below: 400, choices: 4, upward: true, height: 128 },
    { case: "more room above than below opens upward even when it does not fit", above: 100, below: 60, choices: 9, upward: true, height: 260 },
    { case: "equal room opens upward", above: 50, below: 50, choices: 9, upward: true, height: 260 },
    { case: "little room above and more below opens downward", above: 40, below: 300, choices: 4, upward: false, height: 128 },
    { case: "the height stops at 260", above: 0, below: 900, choices: 20, upward: false, height: 260 },
  ])("$case", ({ above, below, choices, upward, height }) => {
    expect(placeTransformMenu(above, below, choices)).toEqual({ upward, height });
  });
});

describe("filterScannedBlocks", () => {
  const blocks = [
    { blockName: "TITLE", blockHandle: "1", attributes: [{ tag: "NO" }, { tag: "REV" }] },
    { blockName: "Stamp", blockHandle: "2", attributes: [{ tag: "BY" }] },
  ];
  it.each([
    { case: "blank search keeps all", search: "  ", names: ["TITLE", "Stamp"] },
    { case: "name ignoring case", search: "stA", names: ["Stamp"] },
    { case: "the label's attribute count", search: "(2)", names: ["TITLE"] },
    { case: "nothing matches", search: "zz", names: [] },
  ])("$case", ({ search, names }) => {
    expect(filterScannedBlocks(blocks, search).map((b) => b.blockName)).toEqual(names);
  });
});

describe("wrapIndex", () => {
  it.each([
    { case: "down from none is the first", from: -1, step: 1 as const, n: 3, to: 0 },
    { case: "up from none is the last", from: -1, step: -1 as const, n: 3, to: 2 },
    { case: "down from the last wraps", from: 2, step: 1 as const, n: 3, to: 0 },
    { case: "up from the first wraps", from: 0, step: -1 as const, n: 3, to: 2 },
    { case: "an empty list has none", from: 0, step: 1 as const, n: 0, to: -1 },
  ])("$case", ({ from, step, n, to }) => expect(wrapIndex(from, step, n)).toBe(to));
});
