// Shared pieces of the whole-road benchmarks: the drawings they publish, the baselines they
// take from the CAD host and the Plot service in the same run, and where their figures go for
// scripts/bench.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";

import type { Page } from "playwright-core";

import { plotTokenFor } from "../../../tests/e2e/support/plotAuth";
import type { CadHost } from "../support/cadHost";
import type { PlotService } from "../support/plotService";

/** A drawing of n A3 frames in model space, in rows of ten. */
export function drawingOf(n: number): string {
  const entities = Array.from({ length: n }, (_, i) => {
    const x = (i % 10) * 500;
    const y = Math.floor(i / 10) * 400;
    return { type: "LWPOLYLINE", vertices: [[x, y], [x + 420, y], [x + 420, y + 297], [x, y + 297]], closed: true };
  });
  return JSON.stringify({ cadDrawing: 1, layers: [{ name: "FRAME" }], blocks: [], model: { entities }, layouts: [] });
}

interface LogEntry {
  seq: number;
  timeMs: number;
  [key: string]: unknown;
}

const entriesAfter = async (cad: CadHost, op: "plotLog" | "events", since: number, kinds?: string[]) => {
  const reply = await cad.control<{ entries: LogEntry[]; next: number }>(op, kinds ? { since, kinds } : { since });
  return { entries: reply.entries.filter((e) => e.seq > since), next: reply.next };
};

/** Where the host's logs stand now: later reads take only what was logged after. */
export async function logMarks(cad: CadHost): Promise<{ plots: number; events: number }> {
  const [plots, events] = await Promise.all([cad.control<{ next: number }>("plotLog"), cad.control<{ next: number }>("events")]);
  return { plots: plots.next, events: events.next };
}

/**
 * The plot engine's own time for the documents plotted since the mark, as the CAD host logs
 * it (beginDocument to the end of endDocument per PDF), and how many of them ended well.
 */
export async function engineTime(cad: CadHost, since: number): Promise<{ engineMs: number; plots: number }> {
  const { entries } = await entriesAfter(cad, "plotLog", since);
  const ok = entries.filter((e) => e.status === "ok");
  return { engineMs: ok.reduce((sum, e) => sum + Number(e.engineMs ?? 0), 0), plots: ok.length };
}

/**
 * The CAD program's own time to open and to close the drawings since the mark: from the
 * document manager's first notice to the host's open (or close) record of that document.
 */
export async function openCloseTime(cad: CadHost, since: number): Promise<{ openMs: number; closeMs: number }> {
  const { entries } = await entriesAfter(cad, "events", since, ["reactor", "open", "close"]);
  const started = new Map<string, number>();
  let openMs = 0;
  let closeMs = 0;
  for (const e of entries) {
    const doc = String(e.doc);
    if (e.kind === "reactor" && (e.callback === "documentCreateStarted" || e.callback === "documentToBeDestroyed")) started.set(`${e.callback}:${doc}`, e.timeMs);
    if (e.kind === "open") openMs += e.timeMs - (started.get(`documentCreateStarted:${doc}`) ?? e.timeMs);
    if (e.kind === "close") closeMs += e.timeMs - (started.get(`documentToBeDestroyed:${doc}`) ?? e.timeMs);
  }
  return { openMs, closeMs };
}

const median = (times: number[]) => [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)] ?? 0;

/**
 * One bare relay round trip from the page: the median of a trivial CAD request (the current
 * space) sent as the page sends its plots, through the browser's fetch with the service's
 * token, to the same peers a plot takes (Plot service, the CAD hub, the plug-in in the host,
 * back). A round trip from Node leaves out the browser's own part of every request, which in
 * headless chromium is most of it.
 */
export async function relayRoundTripMs(page: Page, plot: PlotService, clientId: string, rounds = 40): Promise<number> {
  const token = plotTokenFor(plot.descriptor.origin);
  if (!token) throw new Error("relay round trip: the Plot service's runtime.json names no token");
  const times = await page.evaluate(
    async ({ url, token, rounds }) => {
      const times: number[] = [];
      for (let i = 0; i < rounds + 5; i++) {
        const t0 = performance.now();
        const reply = await fetch(url, { headers: { Authorization: `Bearer ${token}` } });
        await reply.text();
        if (!reply.ok) throw new Error(`relay round trip: HTTP ${reply.status}`);
        if (i >= 5) times.push(performance.now() - t0);
      }
      return times;
    },
    { url: `${plot.descriptor.origin}/api/proxy/${encodeURIComponent(clientId)}/currentspace`, token, rounds },
  );
  return median(times);
}

/** The same round trip from Node, beside it: what the browser adds is the difference. */
export async function nodeRelayRoundTripMs(plot: PlotService, clientId: string, rounds = 40): Promise<number> {
  const path = `/api/proxy/${encodeURIComponent(clientId)}/currentspace`;
  const times: number[] = [];
  for (let i = 0; i < rounds + 5; i++) {
    const t0 = performance.now();
    const reply = await plot.request("GET", path);
    await reply.text();
    if (!reply.ok) throw new Error(`relay round trip: HTTP ${reply.status}`);
    if (i >= 5) times.push(performance.now() - t0);
  }
  return median(times);
}

type Marks = { start?: number; end?: number };

/**
 * Takes a run's start and end in the page itself: the next click as the page receives it, and
 * the moment the progress dialog's title says the run is complete (the dialog then closes
 * itself 1.8 s later and the results follow, which is presentation, not the run). A wait from
 * outside polls at up to 500 ms, which was half of a 100-frame publish.
 */
export async function markPublishInPage(page: Page): Promise<void> {
  await page.evaluate(() => {
    const marks: Marks = {};
    (window as unknown as { __publishMarks: Marks }).__publishMarks = marks;
    document.addEventListener("click", () => (marks.start ??= performance.now()), { capture: true, once: true });
    const titled = () =>
      [...document.querySelectorAll("[role=dialog][aria-labelledby]")].some((dialog) =>
        /Publish Complete/.test(document.getElementById(dialog.getAttribute("aria-labelledby") ?? "")?.textContent ?? ""),
      );
    new MutationObserver((_, observer) => {
      if (marks.start === undefined || !titled()) return;
      marks.end = performance.now();
      observer.disconnect();
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

export async function publishMsInPage(page: Page): Promise<number> {
  const marks = await page.evaluate(() => (window as unknown as { __publishMarks: Marks }).__publishMarks);
  if (marks.start === undefined || marks.end === undefined) throw new Error(`the page did not mark the publish: ${JSON.stringify(marks)}`);
  return marks.end - marks.start;
}

export const round1 = (n: number) => Math.round(n * 10) / 10;

/** Writes the figures as JSON to the file the variable names (when set) and prints them. */
export function reportFigures(variable: string, figures: object[]): void {
  const out = process.env[variable];
  if (out) {
    mkdirSync(dirname(out), { recursive: true });
    writeFileSync(out, JSON.stringify(figures, null, 2));
  }
  console.table(figures);
}
