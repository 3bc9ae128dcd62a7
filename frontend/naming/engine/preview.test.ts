import { afterEach, describe, expect, it, vi } from "vitest";

import { previewNamingExpression } from "./preview";

describe("preview", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ["", {}, ""],
    ["[frame.index]", {}, "01"],
    ["[frame.index|noPadding]", {}, "1"],
    ["[frame.index|pad4]", {}, "0001"],
    ["[frame.index]", { totalPages: 120 }, "001"],
    ["[frame.index]", { totalPages: 12, frameIndex: 7 }, "07"],
    ["[FRAME.INDEX|zeroPadding]", { totalPages: 1000, frameIndex: 5 }, "0005"],
    ["[publish.totalpages]-[publish.pageindex]", { totalPages: 9 }, "9-1"],
    ["[Block::TB::DWG_NO]", {}, "DWG_NO"],
    ["[block::title_block::drawing_no]", {}, "A-01"],
    ["[Block::图框::图号]", {}, "A-15"],
    ["[sheetset::Client]", {}, "Client"],
    ["[sheet::a::b]", {}, "a::b"],
    ["[unknown.var]", {}, "NULL"],
    ["[sheet.number|lower]", {}, "a-01"],
    ["[sheet.name|removeSpaces]", {}, "A-01-FloorPlan"],
    ["[sheet.name|title]", {}, "A-01 - Floor Plan"],
    ["[SHEET.TITLE|upper|lower]", {}, "floor plan"],
    ["Plot-[x|y]", {}, "Plot-NULL"],
    ["a]b [c", {}, "a]b [c"],
    ["[] [frame.paper]", {}, "[] ISO_A3"],
  ])("%j with %j previews %j", (expression, options, expected) => {
    expect(previewNamingExpression(expression, "NULL", options)).toBe(expected);
  });

  it("shows the fallback for unknown keys and bad tokens, and NULL when the fallback is empty", () => {
    expect(previewNamingExpression("[unknown.var]", "01")).toBe("01");
    expect(previewNamingExpression("[x|y]", "?")).toBe("?");
    expect(previewNamingExpression("[unknown.var]", "")).toBe("NULL");
    expect(previewNamingExpression("[sheetset::]", "-")).toBe("-");
  });

  it("reads the date and time samples from the local clock at the call", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 0, 5, 9, 4, 3));
    expect(previewNamingExpression("[system.date] [system.time] [system.yymmdd] [system.hhmmss] [sheet.revisiondate]")).toBe(
      "2026-01-05 09:04:03 260105 090403 2026-01-05",
    );
    expect(previewNamingExpression("[system.yyyymm]-[system.month]-[system.day]")).toBe("202601-01-05");
    expect(previewNamingExpression("[system.timestamp]")).toBe(String(Math.floor(Date.now() / 1000)));
  });
});
