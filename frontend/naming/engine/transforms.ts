// Value transforms of naming tokens and the zero padding of frame numbers.

/** Text transforms in the order the editors offer them. */
export const textTransformNames = [
  "upper",
  "lower",
  "firstUpper",
  "firstLower",
  "title",
  "trimStart",
  "trimEnd",
  "trim",
  "removeInnerSpaces",
  "removeSpaces",
  "collapseSpaces",
  "lineBreaksToHyphen",
] as const;

/** Padding transforms, valid only on the frame number. */
export const paddingTransformNames = ["zeroPadding", "noPadding", "pad2", "pad3", "pad4", "pad5", "pad6"] as const;

export type TextTransformName = (typeof textTransformNames)[number];
export type PaddingTransformName = (typeof paddingTransformNames)[number];
export type NamingTransformName = TextTransformName | PaddingTransformName;

const byLowerName = (names: readonly string[]) => new Map(names.map((name) => [name.toLowerCase(), name]));
const textByLower = byLowerName(textTransformNames);
const paddingByLower = byLowerName(paddingTransformNames);

/** The canonical name of a text transform written in any case, else undefined. */
export function textTransformNamed(name: string): TextTransformName | undefined {
  return textByLower.get(name.toLowerCase()) as TextTransformName | undefined;
}

/** The canonical name of a padding transform written in any case, else undefined. */
export function paddingTransformNamed(name: string): PaddingTransformName | undefined {
  return paddingByLower.get(name.toLowerCase()) as PaddingTransformName | undefined;
}

export const FRAME_INDEX_KEY = "frame.index";

export function isFrameIndexKey(key: string): boolean {
  return key.toLowerCase() === FRAME_INDEX_KEY;
}

// Unicode White_Space, which also covers NEL and the ideographic space that
// String.prototype.trim treats differently.
const leadingSpace = /^\p{White_Space}+/u;
const trailingSpace = /\p{White_Space}+$/u;
const anySpaceRun = /\p{White_Space}+/gu;
const innerSpaceRun = /(?<=[^\p{White_Space}])\p{White_Space}+(?=[^\p{White_Space}])/gu;
const lineBreak = /\r\n|\r|\n/g;
const space = /\p{White_Space}/u;

export function trimSpace(text: string): string {
  return text.replace(leadingSpace, "").replace(trailingSpace, "");
}

const upper = (text: string, locale?: string) => (locale ? text.toLocaleUpperCase(locale) : text.toUpperCase());
const lower = (text: string, locale?: string) => (locale ? text.toLocaleLowerCase(locale) : text.toLowerCase());

function mapFirstCodePoint(text: string, map: (part: string) => string): string {
  const first = text.codePointAt(0);
  if (first === undefined) return text;
  const width = first > 0xffff ? 2 : 1;
  return map(text.slice(0, width)) + text.slice(width);
}

const letterRun = /\p{L}+/gu;

/** The code point that ends `text`, or undefined when it is empty. */
function lastCodePoint(text: string): string | undefined {
  if (text === "") return undefined;
  const low = text.charCodeAt(text.length - 1);
  const width = low >= 0xdc00 && low <= 0xdfff && text.length > 1 ? 2 : 1;
  return text.slice(text.length - width);
}

/**
 * Only letters change: each run of letters is lowered as a whole (so a final
 * sigma stays one) and its first letter raised when the run begins a word.
 * Circled letters and roman numerals are symbols and numbers and stay as they are.
 */
function titleCase(text: string, locale?: string): string {
  let result = "";
  let last = 0;
  for (const match of text.matchAll(letterRun)) {
    const start = match.index ?? 0;
    result += text.slice(last, start);
    const before = lastCodePoint(text.slice(Math.max(0, start - 2), start));
    const lowered = lower(match[0], locale);
    const startsWord = before === undefined || space.test(before);
    result += startsWord ? mapFirstCodePoint(lowered, (part) => upper(part, locale)) : lowered;
    last = start + match[0].length;
  }
  return result + text.slice(last);
}

const textTransforms: Record<TextTransformName, (value: string, locale?: string) => string> = {
  upper,
  lower,
  firstUpper: (value, locale) => mapFirstCodePoint(value, (part) => upper(part, locale)),
  firstLower: (value, locale) => mapFirstCodePoint(value, (part) => lower(part, locale)),
  title: titleCase,
  trimStart: (value) => value.replace(leadingSpace, ""),
  trimEnd: (value) => value.replace(trailingSpace, ""),
  trim: trimSpace,
  removeInnerSpaces: (value) => value.replace(innerSpaceRun, ""),
  removeSpaces: (value) => value.replace(anySpaceRun, ""),
  collapseSpaces: (value) => trimSpace(value).replace(anySpaceRun, " "),
  lineBreaksToHyphen: (value) => value.replace(lineBreak, "-"),
};

const signedDigits = /^([+-]?)([0-9]+)$/;

/**
 * Pads a whole number to `width` digits after dropping its leading zeros; the
 * sign stays in front. Anything that is not a plain signed number is kept as is.
 */
export function padNumberText(value: string, width: number = 2): string {
  const match = signedDigits.exec(value);
  if (!match) return value;
  const digits = (match[2] as string).replace(/^0+(?=[0-9])/, "");
  let size = Number.isFinite(width) ? Math.trunc(width) : 2;
  if (size < 0) size = 0;
  return (match[1] as string) + digits.padStart(size, "0");
}

/** Digits of the frame total (at least two), the width the frame number is padded to. */
export function frameIndexWidth(total: number | string = 3): number {
  const text = String(total);
  if (!/^\+?[0-9]+$/.test(text)) return 2;
  const digits = text.replace(/^\+/, "").replace(/^0+/, "");
  return Math.max(digits.length, 2);
}

const paddingWidth: Record<PaddingTransformName, (width: number) => number> = {
  zeroPadding: (width) => width,
  noPadding: () => 0,
  pad2: () => 2,
  pad3: () => 3,
  pad4: () => 4,
  pad5: () => 5,
  pad6: () => 6,
};

/**
 * Applies one transform by name (any case). `width` is the frame-number width
 * used by `zeroPadding`; `locale` drives the case mappings. An unknown name
 * leaves the value as it is.
 */
export function applyNamingTransform(value: string, transform: string, width: number = 2, locale?: string): string {
  const text = textTransformNamed(transform);
  if (text) return textTransforms[text](value, locale);
  const padding = paddingTransformNamed(transform);
  if (padding) return padNumberText(value, paddingWidth[padding](width));
  return value;
}

/** The transform choices an editor offers for a key: "" is the default (none). */
export function transformChoicesFor(key: string): string[] {
  if (isFrameIndexKey(key)) return ["", "zeroPadding", "noPadding"];
  return ["", ...textTransformNames];
}
