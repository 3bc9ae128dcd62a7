import { describe, expect, it } from "vitest";

import { installFakeBridge } from "../test/fake-bridge/fakeBridge";
import { newJobId, publishPrintJobPayload, reportPrintJobResult, reportSheetSetPublish, sheetSetPrintJobPayload } from "./printJobReport";

const JOB = "job_0123456789abcdef0123456789abcdef";

describe("print-job report", () => {
  it("job ids are job_ and 32 lower-case hexadecimal digits", () => {
    expect(newJobId("0123ABCD-4567-89ab-cdef-0123456789AB")).toBe("job_0123abcd456789abcdef0123456789ab");
    expect(newJobId()).toMatch(/^job_[0-9a-f]{32}$/);
  });

  it.each([
    { case: "single formula", naming: { singleFileFormula: "{Title}", mergeFileFormula: "{Dwg}" }, expression: "{Title}" },
    { case: "merge formula only", naming: { singleFileFormula: "", mergeFileFormula: "{Dwg}" }, expression: "{Dwg}" },
    { case: "no naming", naming: undefined, expression: "" },
  ])("a publish names its results with the $case", ({ naming, expression }) => {
    const payload = publishPrintJobPayload(
      { sheetNames: ["/out/A-101.pdf", "C:\\out\\B-2.pdf", "plain"], totalCount: 3, successCount: 2, failCount: 1 },
      naming,
      false,
      1234.6,
      JOB,
    );
    expect(payload).toEqual({
      jobId: JOB,
      mode: "current_document",
      namingResults: [
        { expression, result: "A-101.pdf" },
        { expression, result: "B-2.pdf" },
        { expression, result: "plain" },
      ],
      outputCount: 3,
      successCount: 2,
      failureCount: 1,
      durationMs: 1234,
      clientVersion: "1.0.1",
    });
  });

  it("a batch of 501 sheets sends the first 500 as cross_dwg", () => {
    const names = Array.from({ length: 501 }, (_, i) => `s${i}.pdf`);
    const payload = publishPrintJobPayload({ sheetNames: names, totalCount: 501, successCount: 501, failCount: 0 }, undefined, true, -5);
    expect(payload.mode).toBe("cross_dwg");
    expect(payload.namingResults).toHaveLength(500);
    expect(payload.durationMs).toBe(0);
  });

  it("a sheet-set report keeps the items not cancelled, cut to the platform's lengths", () => {
    const payload = sheetSetPrintJobPayload(
      [
        { layoutName: "L".repeat(501), outputPath: "/out/" + "r".repeat(300) + ".pdf", status: "completed" },
        { layoutName: "A2", pageName: "Page two", status: "failed" },
        { layoutName: "A3", status: "cancelled" },
        { layoutName: "A4", status: "completed" },
      ],
      10,
      JOB,
    );
    expect(payload?.namingResults.map((r) => [r.expression.length, r.result.length])).toEqual([
      [500, 260],
      [2, 8],
      [2, 2],
    ]);
    expect(payload).toMatchObject({ mode: "sheetset", outputCount: 3, successCount: 2, failureCount: 1 });
    expect(sheetSetPrintJobPayload([{ layoutName: "A", status: "cancelled" }], 1)).toBeNull();
  });

  it("sending never throws, and an all-cancelled sheet set sends nothing and counts nothing", async () => {
    const shell = installFakeBridge();
    shell.handle("auth_report_print_job", { reject: "network_error" });
    await expect(reportPrintJobResult({ sheetNames: [], totalCount: 0, successCount: 0, failCount: 0 }, undefined, false, 0)).resolves.toBeUndefined();
    const added: number[] = [];
    await reportSheetSetPublish([{ layoutName: "A", status: "cancelled" }], 0, (n) => added.push(n));
    expect(shell.callsOf("auth_report_print_job")).toHaveLength(1);
    shell.handle("auth_report_print_job", null);
    await reportSheetSetPublish([{ layoutName: "A", status: "completed" }], 0, (n) => added.push(n));
    expect(added).toEqual([1]);
  });
});
