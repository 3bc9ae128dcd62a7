import { describe, expect, it } from "vitest";

import { applyNamingTransform, frameIndexWidth, padNumberText, transformChoicesFor } from "./transforms";

describe("text transforms", () => {
  it.each([
    ["a-01", "upper", "A-01"],
    ["straße", "upper", "STRASSE"],
    ["ÉCOLE", "lower", "école"],
    ["élan vital", "firstUpper", "Élan vital"],
    ["\ud801\udc00BC", "firstLower", "\ud801\udc28BC"],
    ["", "firstUpper", ""],
    ["hello wORLD", "title", "Hello World"],
    ["a\u00a0b", "title", "A\u00a0B"],
    ["(ab) cd", "title", "(ab) Cd"],
    ["  a  b  ", "trimStart", "a  b  "],
    ["  a  b  ", "trimEnd", "  a  b"],
    ["  a  b  ", "trim", "a  b"],
    ["\u3000a b\u3000", "trim", "a b"],
    [" a  b c ", "removeInnerSpaces", " abc "],
    [" a \t b ", "removeSpaces", "ab"],
    ["  a \u0085  b  ", "collapseSpaces", "a b"],
    ["a\r\nb\rc\nd", "lineBreaksToHyphen", "a-b-c-d"],
    ["a\n\nb", "lineBreaksToHyphen", "a--b"],
    ["x", "noSuchTransform", "x"],
    ["abc", "UPPER", "ABC"],
  ])("%j with %s gives %j", (value, transform, expected) => {
    expect(applyNamingTransform(value, transform, 2, "en-US")).toBe(expected);
  });

  it("maps case in the given locale", () => {
    expect(applyNamingTransform("istanbul", "upper", 2, "tr-TR")).toBe("İSTANBUL");
    expect(applyNamingTransform("istanbul", "upper", 2, "en-US")).toBe("ISTANBUL");
  });
});

describe("padding", () => {
  it.each([
    ["7", "zeroPadding", 3, "007"],
    ["007", "noPadding", 2, "7"],
    ["12", "pad4", 2, "0012"],
    ["A-01", "pad3", 2, "A-01"],
    ["5", "pad6", 2, "000005"],
  ])("%j with %s (width %d) gives %j", (value, transform, width, expected) => {
    expect(applyNamingTransform(value, transform, width)).toBe(expected);
  });

  it.each([
    ["-5", 3, "-005"],
    ["007", 0, "7"],
    ["+7", 2, "+07"],
    ["000", 2, "00"],
    ["A-01", 2, "A-01"],
    ["12a", 2, "12a"],
    ["", 2, ""],
    ["5", Number.NaN, "05"],
    ["5", Number.POSITIVE_INFINITY, "05"],
    ["5", 2.7, "05"],
    ["5", -1, "5"],
    ["1234", 2, "1234"],
  ])("padNumberText(%j, %d) is %j", (value, width, expected) => {
    expect(padNumberText(value, width)).toBe(expected);
  });

  it.each([
    [3, 2],
    [99, 2],
    [100, 3],
    [120, 3],
    [1000, 4],
    ["007", 2],
    [0, 2],
    [-5, 2],
    [1.5, 2],
    ["+120", 3],
  ])("frameIndexWidth(%j) is %d", (total, expected) => {
    expect(frameIndexWidth(total)).toBe(expected);
  });
});

describe("transform choices", () => {
  it("offers the frame number its padding choices and every other key the text transforms", () => {
    expect(transformChoicesFor("FRAME.INDEX")).toEqual(["", "zeroPadding", "noPadding"]);
    const choices = transformChoicesFor("sheet.name");
    expect(choices[0]).toBe("");
    expect(choices).toHaveLength(13);
    expect(choices).not.toContain("pad2");
  });
});
