import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { PlotHttpError } from "../../plot/http";
import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import { installFakeBridge, removeFakeBridge } from "../../test/fake-bridge/fakeBridge";
import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import {
  checkRulesText,
  fetchRulesExport,
  importRulesText,
  readRulesFileFromBrowser,
  rulesErrorDetails,
  rulesErrorMessage,
  rulesExportFileName,
  RULES_FILE_MAX_BYTES,
  saveRulesFile,
} from "./rulesFile";

const ORIGIN = "http://127.0.0.1:49152";
let net: FakeFetch;

beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: ORIGIN });
});
afterEach(() => {
  resetPlotOrigin();
  removeFakeBridge();
  vi.unstubAllGlobals();
});

// A JSON string literal of exactly `bytes` UTF-8 bytes, built from `unit` (1 to 3 bytes each).
const jsonOfBytes = (bytes: number, unit = "a") => {
  const unitBytes = new TextEncoder().encode(unit).length;
  const body = unit.repeat(Math.floor((bytes - 2) / unitBytes));
  return `"${body}${"a".repeat(bytes - 2 - body.length * unitBytes)}"`;
};

describe("checkRulesText", () => {
  it.each([
    { case: "an object", text: '{"format":"vaskor-naming-rules"}', value: { format: "vaskor-naming-rules" } },
    { case: "any JSON value", text: " true ", value: true },
    { case: "one leading BOM", text: "\uFEFF[1]", value: [1] },
    { case: "exactly the limit in ASCII", text: jsonOfBytes(RULES_FILE_MAX_BYTES), value: "a".repeat(RULES_FILE_MAX_BYTES - 2) },
  ])("accepts $case", ({ text, value }) => {
    expect(checkRulesText(text)).toEqual(value);
  });

  it.each([
    { case: "one byte past the limit", text: jsonOfBytes(RULES_FILE_MAX_BYTES + 1), error: "rules_file_too_large" },
    // 1,706,667 characters but 5,120,001 bytes: the limit counts UTF-8, not UTF-16 units.
    { case: "multi-byte text past the byte limit", text: jsonOfBytes(RULES_FILE_MAX_BYTES + 1, "中"), error: "rules_file_too_large" },
    { case: "two BOMs", text: "\uFEFF\uFEFF{}", error: "rules_file_invalid_json" },
    { case: "a BOM in the middle", text: "{}\uFEFF", error: "rules_file_invalid_json" },
    { case: "broken JSON", text: '{"rules": [', error: "rules_file_invalid_json" },
    { case: "two hundred thousand open brackets", text: "[".repeat(200_000), error: "rules_file_invalid_json" },
  ])("refuses $case", ({ text, error }) => {
    expect(() => checkRulesText(text)).toThrow(error);
  });

  it("counts multi-byte characters by their UTF-8 length at the limit", () => {
    const text = jsonOfBytes(RULES_FILE_MAX_BYTES, "中");
    expect(new TextEncoder().encode(text).length).toBe(RULES_FILE_MAX_BYTES);
    expect(() => checkRulesText(text)).not.toThrow();
  });
});

describe("rulesExportFileName", () => {
  it.each([
    { case: "midday UTC", at: "2026-12-16T12:00:00Z", name: "naming-rules-2026-12-16.json" },
    { case: "just after midnight in Shanghai (still the previous day in UTC)", at: "2026-12-17T00:30:00+08:00", name: "naming-rules-2026-12-16.json" },
    { case: "late evening west of UTC (already the next day in UTC)", at: "2026-12-31T20:00:00-05:00", name: "naming-rules-2027-01-01.json" },
  ])("uses the UTC date at $case", ({ at, name }) => {
    expect(rulesExportFileName(new Date(at))).toBe(name);
  });
});

describe("fetchRulesExport", () => {
  it("gives the file indented by two spaces", async () => {
    net.route("GET", "/api/templates/export", { json: { format: "vaskor-naming-rules", version: 1, rules: [{ name: "a" }] } });
    expect(await fetchRulesExport()).toBe(
      JSON.stringify({ format: "vaskor-naming-rules", version: 1, rules: [{ name: "a" }] }, null, 2),
    );
  });

  it.each([
    { case: "version 2", json: { format: "vaskor-naming-rules", version: 2, rules: [] } },
    { case: "another format", json: { format: "other", version: 1, rules: [] } },
    { case: "rules not a list", json: { format: "vaskor-naming-rules", version: 1, rules: {} } },
    { case: "an array", json: [] },
  ])("refuses $case as invalid JSON", async ({ json }) => {
    net.route("GET", "/api/templates/export", { json });
    await expect(fetchRulesExport()).rejects.toThrow("rules_file_invalid_json");
    await fetchRulesExport().catch((e) => expect(rulesErrorMessage(e, "en-US")).toBe("The file is not valid JSON."));
  });
});

describe("saveRulesFile", () => {
  it("goes through the shell's save dialog inside the shell", async () => {
    const shell = installFakeBridge();
    shell.handle("export_naming_rules_file", { status: "cancelled" });
    expect(await saveRulesFile("{}", "Export naming rules", "naming-rules-2026-12-16.json")).toEqual({ status: "cancelled" });
    expect(shell.callsOf("export_naming_rules_file").map((c) => c.args)).toEqual([
      { contents: "{}", title: "Export naming rules", fileName: "naming-rules-2026-12-16.json" },
    ]);
  });

  it("checks the text before the shell is asked", async () => {
    const shell = installFakeBridge();
    await expect(saveRulesFile("{", "t", "x.json")).rejects.toThrow("rules_file_invalid_json");
    expect(shell.callsOf("export_naming_rules_file")).toEqual([]);
  });

  it("offers a UTF-8 JSON download in a plain browser", async () => {
    const blobs: Blob[] = [];
    vi.stubGlobal("URL", Object.assign(URL, {
      createObjectURL: (b: Blob) => (blobs.push(b), "blob:rules"),
      revokeObjectURL: () => undefined,
    }));
    const clicked: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    expect(await saveRulesFile('{"a":"中"}', "t", "naming-rules-2026-12-16.json")).toEqual({ status: "saved" });
    expect(clicked).toEqual(["naming-rules-2026-12-16.json"]);
    expect(blobs[0]?.type).toBe("application/json;charset=utf-8");
    const bytes = await new Promise<ArrayBuffer>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.readAsArrayBuffer(blobs[0] as Blob);
    });
    expect(new TextDecoder().decode(bytes)).toBe('{"a":"中"}');
    click.mockRestore();
  });
});

describe("readRulesFileFromBrowser", () => {
  const file = (parts: BlobPart[], name: string) => new File(parts, name);
  it.each([
    { case: "an upper-case extension", f: () => file(["{}"], "rules.JSON"), text: "{}" },
    { case: "a BOM kept for the JSON check", f: () => file([new Uint8Array([0xef, 0xbb, 0xbf, 0x7b, 0x7d])], "r.json"), text: "\uFEFF{}" },
  ])("reads $case", async ({ f, text }) => {
    expect(await readRulesFileFromBrowser(f())).toBe(text);
  });
  it.each([
    { case: "another extension", f: () => file(["{}"], "rules.txt"), error: "rules_file_invalid_extension" },
    { case: "a file past the limit", f: () => file([new Uint8Array(RULES_FILE_MAX_BYTES + 1)], "big.json"), error: "rules_file_too_large" },
    { case: "Latin-1 bytes", f: () => file([new Uint8Array([0x22, 0xe9, 0x22])], "l.json"), error: "rules_file_invalid_utf8" },
  ])("refuses $case", async ({ f, error }) => {
    await expect(readRulesFileFromBrowser(f())).rejects.toThrow(error);
  });
});

describe("importRulesText", () => {
  const stored = [
    { id: "tpl-1", name: "Mine", publishTarget: "model", outputMode: "single", isDefault: true, singleFileFormula: "[frame.index]" },
  ];

  it("posts the parsed file with the locale, then refreshes the list", async () => {
    net.route("POST", "/api/templates/import", { json: { count: 3 } });
    net.route("GET", "/api/templates", { json: stored });
    const result = await importRulesText('\uFEFF{"format":"vaskor-naming-rules","version":1,"rules":[]}', "zh-TW");
    expect(result).toMatchObject({ status: "refreshed", count: 3, rules: [{ id: "tpl-1", formula: "[frame.index]" }] });
    const post = net.requestsTo("POST", "/api/templates/import")[0];
    expect(post?.url).toBe(`${ORIGIN}/api/templates/import?locale=zh-TW`);
    expect(JSON.parse(post?.body ?? "")).toEqual({ format: "vaskor-naming-rules", version: 1, rules: [] });
  });

  it.each([
    { case: "the list request fails", reply: { text: "down", status: 500 } },
    { case: "the network fails", reply: { networkError: "Failed to fetch" } },
    { case: "the list is not an array", reply: { json: { rules: [] } } },
    { case: "an entry has no name", reply: { json: [{ id: "tpl-1", name: "" }] } },
  ])("reports the import as committed when $case", async ({ reply }) => {
    net.route("POST", "/api/templates/import", { json: { count: 2 } });
    net.route("GET", "/api/templates", reply);
    expect(await importRulesText("{}", "en-US")).toEqual({ status: "committed-refresh-failed", count: 2 });
  });

  it("passes on the service's refusal", async () => {
    net.route("POST", "/api/templates/import", { json: { message: "Rule 1: blank name" }, status: 400 });
    const error = await importRulesText("{}", "en-US").catch((e) => e);
    expect(error).toBeInstanceOf(PlotHttpError);
    expect(rulesErrorMessage(error, "en-US")).toBe("Rule 1 of the file is not valid.");
    expect(rulesErrorDetails(error, "en-US")).toBe("Details: Rule 1: blank name");
    expect(net.requestsTo("GET", "/api/templates")).toEqual([]);
  });
});

describe("rulesErrorMessage", () => {
  it.each([
    { case: "a service body with an unknown message", error: new PlotHttpError(400, '{"message":"x"}'), en: "The naming-rules service request failed. Try again later." },
    { case: "a service body that is not JSON", error: new PlotHttpError(500, "boom"), en: "The naming-rules service request failed. Try again later." },
    { case: "a JSON body without a message", error: new PlotHttpError(500, '{"error":1}'), en: "The naming-rules service request failed. Try again later." },
    { case: "too large", error: new Error("rules_file_too_large"), en: "The file cannot exceed 5000 KiB." },
    { case: "invalid JSON from the shell", error: "rules_file_invalid_json", en: "The file is not valid JSON." },
    { case: "a wrong extension", error: "rules_file_invalid_extension", en: "Please select a .json file." },
    { case: "invalid UTF-8", error: "rules_file_invalid_utf8", en: "The file must use UTF-8 encoding." },
    { case: "a shell text", error: "Please select a local JSON file.", en: "Please select a local JSON file." },
    { case: "an unknown shell text", error: "Something odd", en: "Something went wrong." },
  ])("shows $case", ({ error, en }) => {
    expect(rulesErrorMessage(error, "en-US")).toBe(en);
  });

  const refusal = (message: string) => new PlotHttpError(400, JSON.stringify({ message }));
  it.each([
    { raw: "Unsupported naming rules file version", tw: "不支援此命名規則檔案的版本。" },
    { raw: "The rules file must be a JSON object", tw: "該檔案不是命名規則檔案。" },
    { raw: "A rules file holds at most 1000 rules", tw: "一個規則檔案最多包含 1000 條規則。" },
    { raw: "Rule 7: Field 'name' must be at most 200 characters", tw: "檔案中的第 7 條規則無效。" },
  ])("the service's \"$raw\" reads in the user's language, its text only as details", ({ raw, tw }) => {
    expect(rulesErrorMessage(refusal(raw), "zh-TW")).toBe(tw);
    expect(rulesErrorDetails(refusal(raw), "zh-TW")).toBe(`詳細資訊：${raw}`);
    expect(rulesErrorMessage(refusal(raw), "zh-CN")).not.toMatch(/[A-Za-z]{3}/);
  });

  it("a shell text in Traditional Chinese, and codes of the web UI carry no details", () => {
    expect(rulesErrorMessage("Please select a local JSON file.", "zh-TW")).toBe("請選擇本機 JSON 檔案。");
    expect(rulesErrorDetails("rules_file_too_large", "zh-TW")).toBe("");
  });

  it("follows the UI language", () => {
    expect(rulesErrorMessage("rules_file_too_large", "zh-CN")).not.toBe("The file cannot exceed 5000 KiB.");
  });
});
