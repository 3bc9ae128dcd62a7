import { describe, expect, it } from "vitest";

import { clockTime } from "./clockTime";

describe("the clock time of log lines", () => {
  const moments = [new Date(2026, 0, 1, 0, 0, 5), new Date(2026, 11, 17, 9, 7, 0), new Date(2026, 5, 30, 23, 59, 59)];

  it.each(["en-US", "zh-CN", "zh-TW", "en", "de-DE"])("writes what toLocaleTimeString writes in %s", (locale) => {
    for (const at of moments) expect(clockTime(locale, at)).toBe(at.toLocaleTimeString(locale, { hour12: false }));
  });

  it("refuses a locale toLocaleTimeString refuses", () => {
    expect(() => new Date().toLocaleTimeString("not a locale!", { hour12: false })).toThrow(RangeError);
    expect(() => clockTime("not a locale!")).toThrow(RangeError);
  });
});
