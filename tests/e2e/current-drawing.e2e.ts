import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { hostMisuse, startCadHost, type CadHostProcess } from "./support/cadHost";
import { pageSizesMm, pdfsUnder } from "./support/drawings";
import { requiredEnv, type TestRoot } from "./support/environment";
import { screenshotNow, waitForPlotOrigin, waitForReadyClient } from "./support/mainWindow";
import { clickOn, textOf, waitForCount, waitForNone, waitForText } from "./support/page-actions";
import { waitFor } from "./support/processes";
import { switchToWindow } from "./support/shell-page";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import type { Session } from "./support/webdriver";

// The current drawing as a user publishes it, in the real shell with its own Plot service and
// the simulated CAD host holding a drawing of three model-space frames: VKPLOT opens the page
// on that drawing, recognition lists the frames, a paper is changed, single and merged publishes
// write checked PDFs into the chosen folder, the output folder opens from the results and from
// the history, and the history lists the runs. A history record crafted by another local
// process, pointing at an executable or an application bundle, is refused from the history page.
const FILE = "current-drawing";
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");
const cadHost = requiredEnv("PELVAR_TEST_CADHOST_BIN");
const bundle = requiredEnv("PELVAR_TEST_PLUGIN_BUNDLE");
const DRAWING = resolve(__dirname, "..", "..", "frontend", "browser-tests", "fixtures", "three-frames.dwg");
const FRAMES = 3;
const ROWS = "[data-testid=current-document-page] tbody tr";
const PUBLISH = { css: "button", text: "Publish / Print (Ctrl+P)" };

interface Opened {
  kind: string;
  target: string;
}

/** The first page's size in millimetres, rounded, as pdfinfo reads it. */
const pageSizeMm = (pdf: string) => pageSizesMm(pdf)[0];

const qpdf = (...args: string[]) => execFileSync("qpdf", args, { encoding: "utf8" });

describe("the current drawing in the shell", () => {
  let world: ShellDisplay;
  let root: TestRoot;
  let session: Session | undefined;
  let host: CadHostProcess | undefined;
  let origin = "";
  let openerLog = "";
  let outputs = "";
  let shots = 0;
  const files = mkdtempSync(join(tmpdir(), "pelvar-current-"));

  const opened = (): Opened[] =>
    existsSync(openerLog)
      ? readFileSync(openerLog, "utf8")
          .split("\n")
          .filter(Boolean)
          .map((line) => JSON.parse(line) as Opened)
      : [];
  const plot = async <T = any>(method: string, path: string, body?: unknown): Promise<T> => {
    const reply = await fetch(`${origin}${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${await reply.text()}`);
    const text = await reply.text();
    return (text ? JSON.parse(text) : undefined) as T;
  };
  const shot = async (name: string) => saveArtifact(FILE, `${String(++shots).padStart(2, "0")}-${name}.png`, await screenshotNow(session!));

  async function publishAndWait(): Promise<string> {
    await clickOn(session!, PUBLISH);
    await waitForText(session!, "the publish to complete", "#publish-progress-title", "Publish Complete", 120_000);
    return waitForText(session!, "the results toast", "[data-testid=results-toast]", "Published", 30_000);
  }

  beforeAll(async () => {
    openerLog = join(files, "opener.log");
    world = await startShellDisplay({ PELVAR_SHELL_EXECUTABLE: shell, PELVAR_OPENER_LOG: openerLog });
    root = world.root;
    outputs = join(root.home, "Documents", "Published");
  });

  afterAll(async () => {
    const code = await host?.process.stop();
    if (code !== 0 && host) saveArtifact(FILE, "cad-host.log", host.process.output());
    await stopShellDisplay(world, session);
    rmSync(files, { recursive: true, force: true });
  });

  it("VKPLOT opens the page on the drawing, recognition lists its frames, and a publish writes one checked PDF per frame", async () => {
    session = await world.driver.newSession(shell, ["--automation"]);
    try {
      await waitFor("the main window's webview", () => switchToWindow(session!, "main").then(() => true), 30_000);
      origin = await waitForPlotOrigin(root.home);
      // The folder the user chose before: the page reads it when the drawing's client is ready.
      await plot("POST", "/api/userprefs/batch", { saveDir: outputs, outputMode: "single" });

      host = startCadHost(cadHost, bundle, root.root, root.env, [DRAWING]);
      const client = await waitForReadyClient(origin, host, 30_000);

      // From the command in the CAD program to the page listing the recognised frames.
      const typed = performance.now();
      await host.control("type", { text: "VKPLOT" });
      await waitForCount(session, "the recognised frames", ROWS, FRAMES, 60_000);
      const listedMs = Math.round(performance.now() - typed);
      saveArtifact(FILE, "vkplot-to-listed.json", JSON.stringify({ frames: FRAMES, vkplotToListedMs: listedMs }, null, 2));
      console.log(`VKPLOT to ${FRAMES} frames listed: ${listedMs} ms`);

      const page = await session.execute<{ page: string | null; clientId: string | null; title: string }>(
        `const p = document.querySelector("[data-page]");
         return { page: p && p.getAttribute("data-page"), clientId: p && p.getAttribute("data-client-id"),
                  title: document.querySelector("h1#current-document-title")?.textContent || "" };`,
      );
      expect(page).toEqual({ page: "model-batch", clientId: client.clientId, title: expect.stringContaining("three-frames.dwg") });
      await shot("recognised");

      // The second frame is an A4 portrait border; the user gives it A3 portrait instead.
      await clickOn(session, { css: "[role=combobox]", within: `${ROWS}:nth-child(2)` });
      await clickOn(session, { css: "[role=option]", text: "297.00 x 420.00" });
      await waitForText(session, "the changed paper", `${ROWS}:nth-child(2) [role=combobox]`, "297.00 x 420.00");
      await shot("paper-changed");

      const toast = await publishAndWait();
      expect(toast).toContain(`${FRAMES}/${FRAMES}`);
      await shot("published-single");
      const pdfs = pdfsUnder(outputs);
      expect(pdfs.map((p) => p.slice(p.lastIndexOf("/") + 1))).toEqual(["three-frames-01.pdf", "three-frames-02.pdf", "three-frames-03.pdf"]);
      for (const pdf of pdfs) expect(() => qpdf("--check", pdf)).not.toThrow();
      expect(pdfs.map(pageSizeMm)).toEqual([
        [420, 297],
        [297, 420],
        [420, 297],
      ]);

      // The results toast opens the folder the PDFs went to.
      await clickOn(session, { css: "button", text: "Open", within: "[data-testid=results-toast]" });
      await waitFor("the opener to be asked", () => (opened().length === 1 ? true : undefined), 15_000);
      expect(opened()[0]!.kind).toBe("open_folder");
      expect(pdfsUnder(opened()[0]!.target)).toHaveLength(FRAMES);
      expect(await hostMisuse(host)).toEqual([]);
    } catch (failure) {
      await session
        .screenshot()
        .then((png) => saveArtifact(FILE, "failure-recognise.png", png))
        .catch(() => undefined);
      saveArtifact(FILE, "driver.log", world.driver.output());
      throw failure;
    }
  }, 240_000);

  it("a merged publish chosen in the advanced panel writes one PDF with a page per frame", async () => {
    try {
      await clickOn(session!, { css: "button", text: "Advanced Print Configuration" });
      await clickOn(session!, { css: "[role=radio]", text: "Merge", within: "[data-advanced-config-panel]" });
      await session!.waitForScript(
        "the merged mode to be chosen",
        `const r = [...document.querySelectorAll("[data-advanced-config-panel] [role=radio]")].find((e) => e.textContent.includes("Merge"));
         return r && r.getAttribute("aria-checked") === "true" ? true : null;`,
      );
      await shot("merged-mode");
      await clickOn(session!, { css: "button[aria-label=Close]", within: "[data-advanced-config-panel]" });
      await waitForNone(session!, "the advanced panel to close", "[data-advanced-config-panel]");
      const before = new Set(pdfsUnder(outputs));
      await publishAndWait();
      await shot("published-merged");
      const merged = pdfsUnder(outputs).filter((p) => !before.has(p));
      expect(merged).toHaveLength(1);
      expect(() => qpdf("--check", merged[0]!)).not.toThrow();
      expect(qpdf("--show-npages", merged[0]!).trim()).toBe(String(FRAMES));
    } catch (failure) {
      await session!
        .screenshot()
        .then((png) => saveArtifact(FILE, "failure-merged.png", png))
        .catch(() => undefined);
      throw failure;
    }
  }, 180_000);

  it("the history lists both runs and opens their folder; crafted records naming an executable or a bundle are refused", async () => {
    try {
      // Records any local process could write into the history store.
      const trap = join(root.root, "trap");
      mkdirSync(join(trap, "Viewer.app", "Contents", "MacOS"), { recursive: true });
      writeFileSync(join(trap, "tool.command"), '#!/bin/sh\ntouch "$HOME/ran"\n');
      chmodSync(join(trap, "tool.command"), 0o755);
      const crafted = (id: string, target: string, minutesAhead: number) => {
        const at = new Date(Date.now() + minutesAhead * 60_000).toISOString();
        return plot("POST", "/api/publish-history/tasks", {
          id, clientId: "crafted", taskKind: "current_document", status: "success", startedAt: at, completedAt: at,
          outputRoot: target, openTarget: target, printer: "DWG To PDF.pc3", outputMode: "single",
          styleStrategy: "follow_system", styleValue: "", paperStrategy: "follow_match", paperValue: "",
          namingTemplateId: "", namingTemplateName: "", pathExpression: "", fileExpression: "", pageExpression: "",
          totalDocuments: 1, totalFrames: 1, successCount: 1, failureCount: 0, cancelledCount: 0,
          historySaveWarning: false, isLegacy: false,
          documents: [{ id: `${id}-doc`, ordinal: 0, dwgName: `${id}.dwg`, dwgPath: `/jobs/${id}.dwg`, status: "success",
            frameTotal: 1, successCount: 1, failureCount: 0, cancelledCount: 0, artifacts: [], errorMessage: "" }],
        });
      };
      await crafted("crafted-executable", join(trap, "tool.command"), 60);
      await crafted("crafted-bundle", join(trap, "Viewer.app"), 61);

      await clickOn(session!, { css: "#sidebar-dock button", text: "Publish History" });
      const cards = "[data-task-id]";
      await waitForCount(session!, "the history's four runs", cards, 4, 30_000);
      const ids = await session!.execute<string[]>(`return [...document.querySelectorAll("[data-task-id]")].map((e) => e.getAttribute("data-task-id"))`);
      expect(ids.slice(0, 2)).toEqual(["crafted-bundle", "crafted-executable"]);
      const ours = ids.slice(2);
      for (const id of ours) expect(await textOf(session!, `[data-task-id="${id}"]`)).toContain("three-frames.dwg");
      await shot("history");

      // Our newest run's folder reaches the file manager.
      const openedBefore = opened().length;
      await clickOn(session!, { css: "button", text: "Open output", within: `[data-task-id="${ours[0]}"]` });
      await waitFor("the opener to be asked for the run's folder", () => (opened().length === openedBefore + 1 ? true : undefined), 15_000);
      const folder = opened().at(-1)!;
      expect(folder.kind).toBe("open_folder");
      expect(folder.target.startsWith(outputs)).toBe(true);

      // The crafted ones are refused with their reasons and reach nothing.
      await clickOn(session!, { css: "button", text: "Open output", within: '[data-task-id="crafted-executable"]' });
      await waitForText(session!, "the executable's refusal", "[data-toast-type]", "Output path is not a directory.");
      await shot("history-refused-executable");
      await clickOn(session!, { css: "button", text: "Open output", within: '[data-task-id="crafted-bundle"]' });
      await waitForText(session!, "the bundle's refusal", "[data-toast-type]", "Output directory is an application bundle and cannot be opened.");
      await shot("history-refused-bundle");
      expect(opened()).toHaveLength(openedBefore + 1);
      expect(existsSync(join(root.home, "ran"))).toBe(false);

      // The detail of our run lists its output files.
      await clickOn(session!, { css: "button", text: "Details", within: `[data-task-id="${ours[1]}"]` });
      for (const n of [1, 2, 3]) await waitForText(session!, "the detail's outputs", "[role=dialog]", `three-frames-0${n}.pdf`);
      await shot("history-detail");
    } catch (failure) {
      await session!
        .screenshot()
        .then((png) => saveArtifact(FILE, "failure-history.png", png))
        .catch(() => undefined);
      saveArtifact(FILE, "driver.log", world.driver.output());
      throw failure;
    }
  }, 120_000);
});
