import { describe, expect, it } from "vitest";

import { checkNamingBrackets, hasRuntimeOnlyTokens, parseNamingToken } from "./tokens";

describe("bracket check", () => {
  it.each([
    ["", null],
    ["plain text/with folders", null],
    ["[sheet.name]/[sheet.title", "unclosed_token"],
    ["a]b", "unexpected_closing_bracket"],
    ["]", "unexpected_closing_bracket"],
    ["[a[b]]", "nested_token"],
    ["a|b", "literal_pipe"],
    ["|", "literal_pipe"],
    ["[]", "empty_key"],
    ["[  ]", "empty_key"],
    ["[sheet.name|]", "unknown_transform:"],
    ["[sheet.name|Pad3]", "unknown_transform:Pad3"],
    ["[x|y]", "unknown_transform:y"],
    ["[x| My Transform ]", "unknown_transform:My Transform"],
    ["[FRAME.INDEX|Pad3]", null],
    ["[a]|[b]", "literal_pipe"],
    // the first fault wins, scanning left to right
    ["[x|y] a]b", "unknown_transform:y"],
    ["a]b [c", "unexpected_closing_bracket"],
  ])("%j gives %j", (expression, error) => {
    const result = checkNamingBrackets(expression);
    expect(result).toEqual(error === null ? { isValid: true } : { isValid: false, error });
  });
});

describe("token parse", () => {
  it.each([
    ["sheet.name|UPPER", "sheet.name", ["upper"]],
    ["FRAME.INDEX|Pad3", "FRAME.INDEX", ["pad3"]],
    [" sheet.name | UPPER | trim ", "sheet.name", ["upper", "trim"]],
    ["frame.index|noPadding|zeroPadding", "frame.index", ["noPadding", "zeroPadding"]],
    ["Block::TB::DWG_NO|lower", "Block::TB::DWG_NO", ["lower"]],
    ["sheet.name|REMOVEINNERSPACES|linebreakstohyphen", "sheet.name", ["removeInnerSpaces", "lineBreaksToHyphen"]],
  ])("%j is valid with key %j", (content, key, transforms) => {
    expect(parseNamingToken(content)).toEqual({ key, transforms, valid: true });
  });

  it("keeps the transforms accepted before the bad one, and names the bad one as written", () => {
    expect(parseNamingToken("sheet.name|upper|Pad3|lower")).toEqual({
      key: "sheet.name",
      transforms: ["upper"],
      valid: false,
      error: "unknown_transform:Pad3",
    });
  });

  it("accepts padding only on the frame number", () => {
    expect(parseNamingToken("sheet.number|pad2").valid).toBe(false);
    expect(parseNamingToken("Frame.Index|pad6").valid).toBe(true);
  });

  it("treats Unicode spaces around key and transforms as blanks", () => {
    expect(parseNamingToken("\u3000sheet.name\u00a0|\u0085upper ")).toEqual({
      key: "sheet.name",
      transforms: ["upper"],
      valid: true,
    });
  });
});

describe("runtime-only tokens", () => {
  it.each([
    ["[Block::TB::NO]", true],
    ["x-[block::a::b|upper]", true],
    ["[SHEET.ActualLayoutName]", true],
    ["[sheet.requiredlayoutname]-[sheet.name]", false],
    ["Block::TB::NO", false],
  ])("%j gives %j", (expression, expected) => {
    expect(hasRuntimeOnlyTokens(expression)).toBe(expected);
  });
});
