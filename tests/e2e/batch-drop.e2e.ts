import { mkdirSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { hostMisuse } from "./support/cadHost";
import { dragFilesOnto } from "./support/dragFiles";
import { checkPdf, drawingWithTitleBlocks, pdfsUnder, RULE_BY_DRAWING_NUMBER } from "./support/drawings";
import { takeToast } from "../../frontend/browser-tests/support/toasts";
import { openShellOnCad, waitForToast, type Journey } from "./support/journey";
import { clickText, waitForReadyClient } from "./support/mainWindow";
import { waitFor } from "./support/processes";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";

// The multi-drawing batch as a user meets it in the real shell: a folder of drawings dragged
// from the file manager onto the batch page (over the real XDND protocol) is scanned and
// queued, and published with a naming rule, chosen in the advanced panel, that names each PDF
// by the DRAWING_NO attribute of the title block inside its frame. The CAD host opens every
// drawing through the plug-in, plots each frame and closes the drawings again.
const FILE = "batch-drop";

interface HostDocument {
  fileName: string;
}

describe("a dropped folder of drawings in the shell", () => {
  let world: ShellDisplay;
  let journey: Journey | undefined;

  beforeAll(async () => {
    world = await startShellDisplay({ PELVAR_SHELL_EXECUTABLE: process.env.PELVAR_TEST_SHELL_BIN });
  });
  afterAll(async () => {
    const code = await journey?.host.process.stop();
    if (code !== 0 && journey) saveArtifact(FILE, "cad-host.log", journey.host.process.output());
    await stopShellDisplay(world, journey?.session);
  });

  it("scans the dropped folder into the queue and publishes every frame named by its title block", async () => {
    const folder = join(world.root.root, "Project drawings");
    mkdirSync(join(folder, "Sections"), { recursive: true });
    const sheets: Record<string, string[]> = {
      [join(folder, "Plans.dwg")]: ["A-101", "A-102"],
      [join(folder, "Sections", "Sections.dwg")]: ["S-201", "S-202"],
    };
    for (const [path, numbers] of Object.entries(sheets)) writeFileSync(path, drawingWithTitleBlocks(numbers));
    writeFileSync(join(folder, "Transmittal.txt"), "not a drawing");
    const notes = join(world.root.root, "Site notes.txt");
    writeFileSync(notes, "dropped beside the folder");
    const out = join(world.root.root, "Published");

    journey = await openShellOnCad(world, {
      file: FILE,
      drawings: ["layouts.dwg"],
      // The user's settings: an output folder, separate PDFs and, beside the built-in rules,
      // one that names a PDF by its title block's number.
      beforeCad: async (plot) => {
        await plot("POST", "/api/userprefs/batch", { saveDir: out, outputMode: "single" });
        await plot("POST", "/api/templates", RULE_BY_DRAWING_NUMBER);
      },
    });
    const { session: page, host, plot, shot } = journey;
    try {
      await clickText(page, "Multi-Drawing Batch");
      await page.waitForScript("the batch page", "return document.getElementById('batch-page-title') ? true : null", 30_000);
      await shot("batch-empty");

      // The folder and a text file beside it, dragged together from the file manager.
      await dragFilesOnto(page, world.root.env, [folder, notes]);
      const queued = await page.waitForScript<string[]>(
        "the scanned drawings in the queue",
        `const rows = [...document.querySelectorAll("tbody tr td:nth-child(4)")].map((td) => td.textContent);
         return rows.length === 2 ? rows : null;`,
        60_000,
      );
      expect([...queued].sort()).toEqual(Object.keys(sheets).sort());
      // The shell classifies what was dropped: the text file beside the folder is unsupported,
      // and that warning is the drop's one toast.
      await waitForToast(page, "Imported supported drawings; ignored 1 unsupported item(s), 0 folder(s) failed.");
      await shot("batch-queued");

      // The rule chosen for this publish in the advanced panel becomes the model default.
      await page.click("[data-advanced-config-trigger]");
      await page.waitForScript("the advanced panel", `return document.querySelector("[data-advanced-config-panel]") ? true : null`, 10_000);
      await page.execute(`document.querySelectorAll('[data-advanced-config-panel] [role="combobox"]')[2].click(); return null;`);
      await page.waitForScript("the rule menu", `return document.querySelector('[role="listbox"]') ? true : null`, 10_000);
      await clickText(page, "By drawing number", '[role="listbox"] [role="option"]');
      await waitForToast(page, "will use the new expressions.");
      await shot("batch-rule-chosen");
      expect((await plot<Array<{ id: string; isDefault: boolean }>>("GET", "/api/templates")).find((t) => t.isDefault && t.id === "tpl-by-number")).toBeTruthy();
      // The user glances at another drawing in the CAD program and closes it right before
      // publishing: the print settings are emptied until the drawing left open is ready again,
      // and the batch must not match its frames against that empty paper list.
      const cad = async (action: string, body: string) =>
        (await fetch(`${journey!.origin}/api/proxy/${journey!.clientId}/${action}`, { method: "POST", headers: { "Content-Type": "text/plain" }, body })).text();
      expect(await cad("opendwg", join(folder, "Plans.dwg"))).toMatch(/^OPENED:/);
      expect(await cad("closedwg", "")).toBe("CLOSED");
      // Published once the CAD program has the drawing left open ready again, as a user sees
      // it in the title bar; before that the batch asks for an open drawing instead. The
      // service may still hold the closed drawing's readiness when the close answers, so the
      // wait is for the drawing left open, then for the page, which hears of it over the hub
      // a moment later and until then covers the page with its notice.
      await waitForReadyClient(journey.origin, host, 30_000, "layouts.dwg");
      // The page hears of the close and of the drawing left open over the hub a moment after
      // the service; a press that lands while it still counts no open drawing is refused with
      // a notice, and the user presses again once the drawing shows as ready.
      const summary = await waitFor(
        "the results of the batch",
        async () => {
          await page.waitForScript("the page to see the drawing ready", "return document.querySelector('[data-client-blocker]') ? null : true", 30_000);
          await clickText(page, "Publish / Print (Ctrl+P)");
          const outcome = await page.waitForScript<string>(
            "the batch to start or be refused",
            `const t = document.querySelector('[data-testid="results-toast"]');
             if (t) return "results:" + t.textContent;
             return (${takeToast.toString()})({ literal: "Open any drawing" }) ? "refused" : null;`,
            240_000,
          );
          return outcome.startsWith("results:") ? outcome.slice("results:".length) : undefined;
        },
        300_000,
        1000,
      );
      expect(summary).toContain("Published: 4/4 sheets");
      await shot("batch-published");

      const pdfs = pdfsUnder(out);
      expect(pdfs.map((p) => basename(p)).sort()).toEqual(["A-101.pdf", "A-102.pdf", "S-201.pdf", "S-202.pdf"]);
      for (const pdf of pdfs) checkPdf(pdf);
      const statuses = await page.execute<string[]>(`return [...document.querySelectorAll("tbody tr")].map((r) => r.getAttribute("data-status"));`);
      expect(statuses).toEqual(["printed", "printed"]);

      const history = await plot<{ items: Array<Record<string, unknown>> }>("GET", "/api/publish-history?limit=5");
      expect(history.items[0]).toMatchObject({ taskKind: "multi_dwg", status: "success", totalDocuments: 2, totalFrames: 4, successCount: 4 });
      expect(history.items[0]).toMatchObject({ namingTemplateId: "tpl-by-number", fileExpression: "[Block::TB::DRAWING_NO]" });
      // The batch closed what it opened; the user's drawing stays.
      const documents = await host.control<HostDocument[]>("documents");
      expect(documents.map((d) => basename(d.fileName))).toEqual(["layouts.dwg"]);
      expect(await hostMisuse(host)).toEqual([]);
    } catch (failure) {
      await shot("failure").catch(() => undefined);
      // Every notice the page showed on the way, since a refusal says why in one.
      const toasts = await page.execute<string[]>("return window.__toastsSeen || []").catch(String);
      saveArtifact(FILE, "toasts.json", JSON.stringify(toasts, null, 2));
      // The run as the history recorded it, with each drawing's and page's outcome.
      const last = await plot<{ items: Array<{ id: string }> }>("GET", "/api/publish-history?limit=1").catch(() => undefined);
      if (last?.items[0]) saveArtifact(FILE, "history.json", JSON.stringify(await plot("GET", `/api/publish-history/${last.items[0].id}`).catch(String), null, 2));
      saveArtifact(FILE, "driver.log", world.driver.output());
      saveArtifact(FILE, "cad-host.log", host.process.output());
      throw failure;
    }
  }, 420_000);
});
