import { describe, expect, it } from "vitest";

import { downloadPercent, downloadSpeedMbps, formatByteSize, mergeUpdateIntoSummary, type UpdateObject } from "./updateClient";
import type { UpdateSummary } from "./shellCommands";

describe("progress helpers", () => {
  it.each([
    [50, 200, 25],
    [1, 3, 33],
    [250, 200, 100],
    [-5, 200, 0],
    [10, 0, null],
    [10, null, null],
  ])("downloadPercent(%s, %s) = %s", (d, total, pct) => {
    expect(downloadPercent(d, total)).toBe(pct);
  });

  it("speed uses the last two seconds and reads 0 when stalled", () => {
    const samples = [
      { atMs: 0, bytes: 0 },
      { atMs: 1000, bytes: 500_000 },
      { atMs: 2000, bytes: 1_000_000 },
    ];
    expect(downloadSpeedMbps(samples, 2000)).toBeCloseTo(4); // 1 MB over 2 s
    expect(downloadSpeedMbps(samples, 2500)).toBeCloseTo(4); // the first sample is 2.5 s old: 0.5 MB over 1 s
    expect(downloadSpeedMbps(samples, 3001)).toBe(0); // newest sample older than a second
    expect(downloadSpeedMbps([{ atMs: 0, bytes: 0 }], 10)).toBe(0);
    expect(downloadSpeedMbps([{ atMs: 5, bytes: 9 }, { atMs: 5, bytes: 10 }], 6)).toBe(0);
  });

  it.each([
    [999, "en-US", "999 B"],
    [1536, "en-US", "1.5 KB"],
    [-1, "en-US", "0 B"],
    [2_500_000, "en-US", "2.5 MB"],
    [3_000_000_000, "en-US", "3 GB"],
    [1_250_000, "zh-CN", "1.3 MB"],
  ])("formatByteSize(%s, %s) = %s", (bytes, locale, text) => {
    expect(formatByteSize(bytes, locale)).toBe(text);
  });
});

describe("mergeUpdateIntoSummary", () => {
  const summary: UpdateSummary = {
    currentVersion: "1.0.34",
    remoteVersion: "1.0.35",
    notes: "From the summary.",
    publishedAt: "2026-11-20T10:00:00Z",
    target: "darwin-aarch64",
    updateBaseUrl: "https://u",
  };
  const update = (over: Partial<UpdateObject>): UpdateObject => ({
    rid: 1, currentVersion: "1.0.34", version: "1.0.35", date: null, body: null, rawJson: {}, close: async () => {}, ...over,
  });

  it("takes the update's data and falls back to the summary's only for the same version", () => {
    expect(mergeUpdateIntoSummary(summary, null)).toBe(summary);
    expect(mergeUpdateIntoSummary(summary, update({ body: "From the manifest." })).notes).toBe("From the manifest.");
    const same = mergeUpdateIntoSummary(summary, update({}));
    expect([same.notes, same.publishedAt]).toEqual(["From the summary.", "2026-11-20T10:00:00Z"]);
    const other = mergeUpdateIntoSummary(summary, update({ version: "1.0.36" }));
    expect([other.remoteVersion, other.notes, other.publishedAt]).toEqual(["1.0.36", null, null]);
  });
});
