// The editors' preview: an expression evaluated against fixed sample values.
import { parseNamingToken, replaceNamingTokens } from "./tokens";
import { applyNamingTransform, frameIndexWidth, isFrameIndexKey, padNumberText } from "./transforms";

export interface NamingPreviewOptions {
  /** The frame total the frame number is padded for (3 gives "01"). */
  totalPages?: number;
  frameIndex?: number;
  /** Locale of the case transforms; the runtime's default when absent. */
  locale?: string;
}

const fixedSamples: Readonly<Record<string, string>> = {
  "system.machinename": "CAD-WORKSTATION",
  "system.username": "designer",
  "system.os": "Windows",
  "system.locale": "en-US",
  "system.timezone": "Asia/Shanghai",
  "system.timezoneoffset": "+08:00",
  "frame.dwgname": "Ground Floor Plan",
  "frame.layoutname": "Layout 1",
  "frame.paper": "ISO_A3",
  "frame.scale": "1:100",
  "frame.style": "monochrome.ctb",
  "sheetset.name": "Project Sheet Set",
  "sheetset.dstfilename": "Project Sheet Set.dst",
  "sheetset.dstname": "Project Sheet Set",
  "sheetset.description": "Construction Drawings",
  "sheetset.projectnumber": "P-100",
  "sheetset.projectname": "North Wing",
  "sheetset.projectphase": "Construction Drawings",
  "sheetset.projectmilestone": "Issued",
  "sheet.name": "A-01 - Floor Plan",
  "sheet.number": "A-01",
  "sheet.title": "Floor Plan",
  "sheet.description": "First floor",
  "sheet.includeforpublish": "true",
  "sheet.sheetsetname": "Project Sheet Set",
  "sheet.revisionnumber": "R2",
  "sheet.purpose": "Construction",
  "sheet.category": "Architecture",
  "sheet.requiredlayoutname": "Plan 1",
  "sheet.actuallayoutname": "Plan 1 Renamed",
  "sheet.relativepath": "Site Plans/Profiles",
  "sheet.subsetname": "Profiles",
  "sheet.toplevelsubsetname": "Site Plans",
  "publish.pageindex": "1",
  "block::title_block::drawing_no": "A-01",
  "block::title_block::rev_no": "R2",
  "block::title_block::drawing_name": "Ground Floor Plan",
  "block::图框::项目名称": "Research Campus",
  "block::图框::图号": "A-15",
};

const two = (n: number) => String(n).padStart(2, "0");

/** Samples read from the clock, built once per preview and only when a token needs one. */
function clockSamples(now: Date): Record<string, string> {
  const year = String(now.getFullYear()).padStart(4, "0");
  const month = two(now.getMonth() + 1);
  const day = two(now.getDate());
  const time = `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`;
  const date = `${year}-${month}-${day}`;
  return {
    "system.date": date,
    "system.time": time,
    "system.datetime": `${date} ${time}`,
    "system.yyyymmdd": `${year}${month}${day}`,
    "system.yymmdd": `${year.slice(-2)}${month}${day}`,
    "system.yyyymm": `${year}${month}`,
    "system.year": year,
    "system.month": month,
    "system.day": day,
    "system.hhmmss": time.replaceAll(":", ""),
    "system.timestamp": String(Math.floor(now.getTime() / 1000)),
    "sheet.revisiondate": date,
  };
}

/** The text after the first "::" of a custom-property key, rejoined as written. */
function afterFirstSeparator(key: string): string {
  const at = key.indexOf("::");
  return at < 0 ? "" : key.slice(at + 2);
}

/**
 * The expression with each token replaced by its sample value. Unknown keys and
 * tokens that do not parse show the fallback ("NULL" when it is empty); stray
 * brackets stay as written.
 */
export function previewNamingExpression(expression: string, fallback = "NULL", options: NamingPreviewOptions = {}): string {
  if (expression === "") return "";
  const totalPages = options.totalPages ?? 3;
  const frameIndex = options.frameIndex ?? 1;
  const width = frameIndexWidth(totalPages);
  const missing = fallback === "" ? "NULL" : fallback;
  let clock: Record<string, string> | undefined;

  const sampleOf = (lowerKey: string): string | undefined => {
    if (lowerKey === "frame.index") return padNumberText(String(frameIndex), width);
    if (lowerKey === "publish.totalpages") return String(totalPages);
    const fixed = fixedSamples[lowerKey];
    if (fixed !== undefined) return fixed;
    if (lowerKey.startsWith("system.") || lowerKey === "sheet.revisiondate") {
      clock ??= clockSamples(new Date());
      return clock[lowerKey];
    }
    return undefined;
  };

  return replaceNamingTokens(expression, (content) => {
    const token = parseNamingToken(content);
    if (!token.valid) return missing;
    const lowerKey = token.key.toLowerCase();
    let value = sampleOf(lowerKey);
    if (value === undefined) {
      if (lowerKey.startsWith("block::")) {
        value = token.key.split("::").pop() || missing;
      } else if (lowerKey.startsWith("sheet::") || lowerKey.startsWith("sheetset::")) {
        value = afterFirstSeparator(token.key) || missing;
      } else {
        return missing;
      }
    } else if (isFrameIndexKey(lowerKey)) {
      value = padNumberText(value, width);
    }
    for (const transform of token.transforms) value = applyNamingTransform(value, transform, width, options.locale);
    return value;
  });
}
