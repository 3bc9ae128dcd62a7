import { afterAll, afterEach, beforeAll, expect } from "vitest";

import { saveArtifact } from "./artifacts";
import { grantedToForeignUser, probeAsForeignUser, commandLinesShowing, connectionTokenOf, type ForeignUser } from "./foreignUser";
import { openShellOnCad, type Journey, type JourneyOptions } from "./journey";
import { clickOn, waitForText } from "./page-actions";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./shellDisplay";
import type { Session } from "./webdriver";

// Steps shared by the journeys of a publishing day: the publish button and the end of its run
// as the page shows it, the history's record of the run, and the colleague on the same machine
// who probes the Plot service all the while.

export const PUBLISH_BUTTON = { css: "button", text: "Publish / Print (Ctrl+P)" };

export interface HistoryDocument {
  dwgName: string;
  dwgPath: string;
  status: string;
  frameTotal: number;
  successCount: number;
  failureCount: number;
  artifacts: Array<{ fileName: string; fullPath: string; status: string }>;
}

export interface HistoryTask {
  id: string;
  taskKind: string;
  status: string;
  outputMode: string;
  totalDocuments: number;
  totalFrames: number;
  successCount: number;
  failureCount: number;
  documents: HistoryDocument[];
}

/** The newest run of the history, with its documents. */
export async function latestRun(journey: Journey): Promise<HistoryTask> {
  const list = await journey.plot<{ items: Array<{ id: string }> }>("GET", "/api/publish-history?limit=1");
  return journey.plot<HistoryTask>("GET", `/api/publish-history/${list.items[0]!.id}`);
}

/** Presses publish and waits for the results toast of the run; its text. */
export async function publishAndWaitForResults(session: Session, timeoutMs: number): Promise<string> {
  await clickOn(session, PUBLISH_BUTTON);
  await session.waitForScript("the progress dialog", `return document.querySelector('[aria-labelledby="publish-progress-title"]') ? true : null`, 30_000);
  return waitForText(session, "the results of the run", "[data-testid=results-toast]", "/", timeoutMs);
}

/** Closes the results toast, as a user does once read. */
export async function closeResults(session: Session): Promise<void> {
  await clickOn(session, { css: "[data-testid=results-toast] button", text: "Close" });
  await session.waitForScript("the results to close", `return document.querySelector("[data-testid=results-toast]") ? null : true`, 20_000);
}

/** The files a run's history says it generated, by full path, in name order. */
export function generatedFiles(task: HistoryTask): string[] {
  return task.documents.flatMap((d) => d.artifacts.filter((a) => a.status === "generated").map((a) => a.fullPath)).sort();
}

/**
 * Starts the colleague's probe once the journey's Plot service runs; `expectRefused` stops it
 * and checks that nothing but health answered them and that the token shows on no command line.
 */
function colleagueProbing(file: string) {
  let probe: ForeignUser | undefined;
  let home = "";
  return {
    async start(journey: Journey, testHome: string): Promise<void> {
      home = testHome;
      probe = await probeAsForeignUser(journey.origin, testHome);
    },
    async expectRefused(): Promise<void> {
      if (!probe) throw new Error("the colleague's probe never started");
      const attempts = await probe.finish();
      probe = undefined;
      saveArtifact(file, "colleague-attempts.jsonl", attempts.map((a) => JSON.stringify(a)).join("\n"));
      const rounds = attempts.filter((a) => a.kind === "round-end").length;
      expect(rounds).toBeGreaterThan(0);
      expect(grantedToForeignUser(attempts)).toEqual([]);
      expect(attempts.filter((a) => a.kind === "route" && a.path === "/api/lifecycle/health").length).toBeGreaterThan(0);
      expect(commandLinesShowing(connectionTokenOf(home))).toEqual([]);
    },
    async stop(): Promise<void> {
      await probe?.finish();
    },
  };
}

/**
 * What a failed test of a journey file leaves to look at: the window, the page's text, the
 * newest run's history record, the driver's and the CAD host's output.
 */
function keepFailureRecords(file: string, journey: () => Journey | undefined, driverLog: () => string): void {
  afterEach(async (ctx) => {
    const current = journey();
    if (ctx.task.result?.state !== "fail" || !current) return;
    await current.shot("failure").catch(() => undefined);
    await current.session
      .execute<string>("return document.body ? document.body.innerText : ''")
      .then((text) => saveArtifact(file, "failure-text.txt", text))
      .catch(() => undefined);
    const last = await latestRun(current).catch(() => undefined);
    if (last) saveArtifact(file, "history.json", JSON.stringify(last, null, 2));
    saveArtifact(file, "driver.log", driverLog());
    saveArtifact(file, "cad-host.log", current.host.process.output());
  });
}

export interface PublishingDay {
  /** The file's fresh home, display and driver (from its first hook on). */
  readonly world: ShellDisplay;
  /** The journey `open` started. */
  readonly journey: Journey;
  /** Opens the shell on the CAD program as `openShellOnCad` does and starts the colleague's probe. */
  open(options: Omit<JourneyOptions, "file">): Promise<Journey>;
  /** A numbered screenshot of the window, in the order taken. */
  shot(state: string): Promise<void>;
  /** Stops the colleague's probe and checks that they were refused everywhere but health. */
  expectColleagueRefused(): Promise<void>;
}

/**
 * One journey file's day: a fresh home with its display and the shell the file's tests share,
 * the colleague probing its Plot service from the start, the failure records, and everything
 * stopped after the file. `prepare` writes the file's drawings once the home exists.
 */
export function usePublishingDay(file: string, prepare: (world: ShellDisplay) => void | Promise<void> = () => undefined): PublishingDay {
  let world: ShellDisplay | undefined;
  let journey: Journey | undefined;
  let shots = 0;
  const colleague = colleagueProbing(file);
  const day: PublishingDay = {
    get world() {
      if (!world) throw new Error("the publishing day has not started");
      return world;
    },
    get journey() {
      if (!journey) throw new Error("the shell was not opened on the CAD program");
      return journey;
    },
    async open(options) {
      journey = await openShellOnCad(day.world, { file, ...options });
      await colleague.start(journey, day.world.root.home);
      return journey;
    },
    shot: (state) => day.journey.shot(`${String(++shots).padStart(2, "0")}-${state}`),
    expectColleagueRefused: () => colleague.expectRefused(),
  };
  beforeAll(async () => {
    world = await startShellDisplay({ PELVAR_SHELL_EXECUTABLE: process.env.PELVAR_TEST_SHELL_BIN });
    await prepare(world);
  });
  afterAll(async () => {
    await colleague.stop();
    const code = await journey?.host.process.stop();
    if (code !== 0 && journey) saveArtifact(file, "cad-host.log", journey.host.process.output());
    await stopShellDisplay(world, journey?.session);
  });
  keepFailureRecords(file, () => journey, () => world?.driver.output() ?? "");
  return day;
}
