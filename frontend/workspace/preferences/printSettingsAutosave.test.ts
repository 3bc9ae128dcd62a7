import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { PlotHttpError } from "../../plot/http";
import { PrintSettingsAutosave, retryDelayMs, type AutosavePatch, type AutosaveStatus } from "./printSettingsAutosave";
import { savedSettingsText } from "./savedSettingsNotice";

type Reply = { resolve: () => void; reject: (e: unknown) => void };
let sent: AutosavePatch[];
let replies: Reply[];
let session: number;
let announced: Array<[number, AutosavePatch]>;
let statuses: AutosaveStatus[];

function queue(auto?: "ok" | ((n: number) => Promise<unknown>)) {
  const q = new PrintSettingsAutosave({
    send: (patch) => {
      sent.push({ ...patch });
      if (auto === "ok") return Promise.resolve({});
      if (typeof auto === "function") return auto(sent.length);
      return new Promise((resolve, reject) => replies.push({ resolve: () => resolve({}), reject }));
    },
    notice: () => ({ session, paperLabels: { ISO_A3: "ISO A3" } }),
    announce: (s, saved) => announced.push([s, saved]),
  });
  q.subscribe(() => statuses.push(q.getSnapshot().status));
  return q;
}

/** Lets awaited promises settle without moving the clock. */
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  sent = [];
  replies = [];
  session = 1;
  announced = [];
  statuses = [];
});
afterEach(() => vi.useRealTimers());

describe("revisions and delays", () => {
  it("sends only the later of two edits within the delay, once", async () => {
    const q = queue("ok");
    q.enqueue({ printer: "A.pc3" }, 800);
    await vi.advanceTimersByTimeAsync(500);
    q.enqueue({ printer: "B.pc3" }, 800);
    await vi.advanceTimersByTimeAsync(799);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([{ printer: "B.pc3" }]);
    expect(q.getSnapshot()).toEqual({ status: "saved", error: null });
    expect(statuses).toEqual(["pending", "saving", "saved"]);
  });

  it("keeps an edit made during a save of the same field and sends it after", async () => {
    const q = queue();
    q.enqueue({ style: "a.ctb" });
    await settle();
    expect(q.getSnapshot().status).toBe("saving");
    q.enqueue({ style: "b.ctb" });
    expect(q.isDirty("style")).toBe(true);
    replies[0]!.resolve();
    await settle();
    expect(sent).toEqual([{ style: "a.ctb" }, { style: "b.ctb" }]);
    replies[1]!.resolve();
    await settle();
    expect(q.isDirty("style")).toBe(false);
    expect(q.getSnapshot().status).toBe("saved");
    expect(announced).toEqual([[1, { style: "b.ctb" }]]);
  });

  it("counts revisions per field and treats a printer-and-paper preparation as both", async () => {
    const q = queue();
    expect(q.getFieldRevision("printer")).toBe(0);
    q.enqueue({ saveDir: "/out", outputMode: undefined });
    q.enqueuePrepared("printer-paper", async () => ({ printer: "P.pc3", paper: "ISO_A3" }));
    expect([q.getFieldRevision("saveDir"), q.getFieldRevision("printer"), q.getFieldRevision("paper"), q.getFieldRevision("outputMode")]).toEqual([
      1, 2, 2, 0,
    ]);
    expect([q.isDirty("printer"), q.isDirty("paper"), q.isDirty("style")]).toEqual([true, true, false]);
  });

  it("sends a prepared printer and paper, and a paper edited while preparing is sent last", async () => {
    const q = queue("ok");
    let finishPrep!: (p: AutosavePatch) => void;
    q.enqueuePrepared("printer-paper", () => new Promise((resolve) => (finishPrep = resolve)));
    q.enqueue({ paper: "ISO_A4" });
    finishPrep({ printer: "P.pc3", paper: "ISO_A3" });
    await settle();
    expect(sent).toEqual([{ printer: "P.pc3", paper: "ISO_A3" }, { paper: "ISO_A4" }]);
    expect(announced.map(([, saved]) => saved)).toEqual([{ printer: "P.pc3" }, { paper: "ISO_A4" }]);
  });

  it("a pending paper edit older than the preparation gives way to the prepared paper", async () => {
    const q = queue("ok");
    q.enqueue({ paper: "OLD" }, 5000);
    q.enqueuePrepared("printer-paper", async () => ({ printer: "P.pc3", paper: "ISO_A3" }));
    await settle();
    q.flush();
    await settle();
    expect(sent).toEqual([{ printer: "P.pc3", paper: "ISO_A3" }]);
    expect(q.isDirty("paper")).toBe(false);
  });

  it("flush sends delayed fields at once", async () => {
    const q = queue("ok");
    q.enqueue({ saveDir: "/out" }, 60000);
    q.flush();
    await settle();
    expect(sent).toEqual([{ saveDir: "/out" }]);
  });
});

describe("failures", () => {
  it("stops on a refused value until the next edit, which resets the queue", async () => {
    const q = queue((n) => (n === 1 ? Promise.reject(new PlotHttpError(422, "paper unknown")) : Promise.resolve({})));
    q.enqueue({ paper: "X" });
    await settle();
    expect(q.getSnapshot()).toEqual({ status: "invalid", error: "HTTP 422: paper unknown" });
    q.flush();
    await vi.advanceTimersByTimeAsync(120000);
    expect(sent).toHaveLength(1);
    q.enqueue({ style: "s.ctb" });
    await settle();
    expect(sent).toEqual([{ paper: "X" }, { paper: "X", style: "s.ctb" }]);
    expect(q.getSnapshot().status).toBe("saved");
  });

  it.each([400, 401, 403])("treats HTTP %d as refused", async (status) => {
    const q = queue(() => Promise.reject(new PlotHttpError(status, "no")));
    q.enqueue({ printer: "P" });
    await settle();
    expect(q.getSnapshot().status).toBe("invalid");
  });

  it("retries other failures after 1, 2, 4, 8, 16, then 30 s, and saves once the service answers", async () => {
    const q = queue((n) => (n <= 7 ? Promise.reject(new PlotHttpError(500, "busy")) : Promise.resolve({})));
    q.enqueue({ printer: "P" });
    await settle();
    expect(q.getSnapshot()).toEqual({ status: "retrying", error: "HTTP 500: busy" });
    const gaps = [1000, 2000, 4000, 8000, 16000, 30000, 30000];
    for (const [i, gap] of gaps.entries()) {
      await vi.advanceTimersByTimeAsync(gap - 1);
      expect(sent).toHaveLength(i + 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(sent).toHaveLength(i + 2);
    }
    expect(q.getSnapshot().status).toBe("saved");
    expect(gaps).toEqual([0, 1, 2, 3, 4, 5, 6].map(retryDelayMs));
  });

  it("a new edit resets the failure count, so the next retry waits 1 s again", async () => {
    const q = queue(() => Promise.reject(new TypeError("Failed to fetch")));
    q.enqueue({ printer: "P" });
    await settle();
    await vi.advanceTimersByTimeAsync(1000 + 2000 + 4000);
    expect(sent).toHaveLength(4);
    q.enqueue({ style: "s" });
    await settle();
    expect(sent).toHaveLength(5);
    await vi.advanceTimersByTimeAsync(999);
    expect(sent).toHaveLength(5);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toHaveLength(6);
  });

  it("stays pending, not retrying, when a newer edit came in during the failed save", async () => {
    const q = queue();
    q.enqueue({ printer: "P" });
    await settle();
    q.enqueue({ printer: "Q" });
    replies[0]!.reject(new PlotHttpError(500, "busy"));
    await settle();
    expect(sent.at(-1)).toEqual({ printer: "Q" });
    expect(statuses).not.toContain("retrying");
  });
});

describe("saved-settings announcement", () => {
  it("announces per toast session, only the fields not edited again", async () => {
    const q = queue();
    q.enqueue({ saveDir: "/out" });
    await settle();
    session = 2;
    q.enqueue({ printer: "P" });
    q.enqueue({ saveDir: "/other" });
    replies[0]!.resolve();
    await settle();
    replies[1]!.resolve();
    await settle();
    expect(announced).toEqual([[2, { printer: "P", saveDir: "/other" }]]);
  });

  it.each([
    [{ saveDir: "" }, "Output folder updated and saved: Cleared"],
    [{ printer: "", style: "a.ctb" }, "Printer updated and saved: Not set; Plot style updated and saved: a.ctb"],
    [{ outputMode: "merge", paper: "ISO_A3", saveDir: "/o" }, "Output folder updated and saved: /o; Paper size updated and saved: ISO A3; PDF output mode updated and saved: Merged Multi-page PDF"],
    [{ paper: "ISO_A4" }, "Paper size updated and saved: A4 sheet"],
    [{ paper: "Custom" }, "Paper size updated and saved: Custom"],
  ])("shows %o as %j", (saved, text) => {
    const papers = [{ canonicalName: "ISO_A4", localeName: "A4 sheet", width: 297, height: 210 }];
    expect(savedSettingsText(saved, "en-US", { ISO_A3: "ISO A3" }, papers)).toBe(text);
  });
});
