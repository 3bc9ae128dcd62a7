import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { waitFor } from "./support/processes";
import { invoke } from "./support/shell-page";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import type { Session } from "./support/webdriver";
import { requiredEnv } from "./support/environment";

// A naming-rules file through the real shell: the native save dialog (in its scripted test
// mode) writes the exported rules, and the open dialog reads them back for an import that
// restores a rule deleted in between.
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");

let calls = 0;
// A fetch from the page to the Plot service, with the connection token the shell hands the
// page as the app's own client sends it; the reply's status and text.
async function pageFetch(session: Session, url: string, init: { method?: string; body?: string } = {}) {
  const key = `f${++calls}`;
  const { connectionToken } = await invoke<{ connectionToken: string }>(session, "ensure_plot_service", {}, 60_000);
  await session.execute(
    `const [key, url, init, token] = arguments;
     window.__fetches = window.__fetches || {};
     const headers = { Authorization: "Bearer " + token };
     if (init.body) headers["Content-Type"] = "application/json";
     fetch(url, { method: init.method || "GET", headers, body: init.body })
       .then(async (r) => { window.__fetches[key] = { status: r.status, text: await r.text() }; },
             (e) => { window.__fetches[key] = { status: 0, text: String(e) }; });
     return null;`,
    [key, url, init, connectionToken],
  );
  return session.waitForScript<{ status: number; text: string }>(`the reply of ${url}`, `return (window.__fetches || {})["${key}"] || null`, 30_000);
}

describe("naming-rules files in the shell", () => {
  let world: ShellDisplay;
  let session: Session | undefined;
  const files = mkdtempSync(join(tmpdir(), "pelvar-rules-"));
  const exported = join(files, "naming-rules-export.json");
  const script = join(files, "dialogs.json");

  beforeAll(async () => {
    writeFileSync(script, JSON.stringify([{ dialog: "save", path: exported }, { dialog: "open", paths: [exported] }]));
    world = await startShellDisplay({ PELVAR_DIALOG_SCRIPT: script });
  });
  afterAll(async () => {
    await stopShellDisplay(world, session);
    rmSync(files, { recursive: true, force: true });
  });

  it("exports through the save dialog and restores a deleted rule by importing the file", async () => {
    session = await world.driver.newSession(shell, ["--automation"]);
    const page = session;
    try {
      await waitFor(
        "the main window's webview",
        async () => {
          for (const handle of await page.windowHandles()) {
            await page.switchTo(handle);
            if ((await page.execute<string | null>("return window.__PELVAR__ ? window.__PELVAR__.window.label : null")) === "main") return true;
          }
          return undefined;
        },
        30_000,
      );
      const origin = await page.waitForScript<string>(
        "the Plot service's origin",
        `const shown = document.querySelector('[data-testid="plot-origin"]');
         return !document.getElementById('startup-overlay') && shown && shown.textContent ? shown.textContent : null`,
        60_000,
      );

      const created = await pageFetch(page, `${origin}/api/templates`, {
        method: "POST",
        body: JSON.stringify({ id: "tpl-e2e", name: "Round trip rule", publishTarget: "model", singleFileFormula: "[frame.dwgname]-[frame.index]" }),
      });
      expect(created.status).toBe(201);

      const exportReply = await pageFetch(page, `${origin}/api/templates/export`);
      const text = JSON.stringify(JSON.parse(exportReply.text), null, 2);
      const saved = await invoke(page, "export_naming_rules_file", {
        contents: text,
        title: "Export naming rules",
        fileName: "naming-rules-2026-12-16.json",
      });
      expect(saved).toEqual({ status: "saved" });
      expect(readFileSync(exported, "utf8")).toBe(text);
      expect(JSON.parse(text).rules.map((r: { name: string }) => r.name)).toContain("Round trip rule");

      expect((await pageFetch(page, `${origin}/api/templates/tpl-e2e`, { method: "DELETE" })).status).toBe(204);

      const picked = await invoke<{ status: string; contents: string }>(page, "import_naming_rules_file", { title: "Import naming rules" });
      expect(picked).toEqual({ status: "selected", contents: text });
      const imported = await pageFetch(page, `${origin}/api/templates/import?locale=en-US`, { method: "POST", body: picked.contents });
      expect(imported.status).toBe(200);
      expect(JSON.parse(imported.text).count).toBe(JSON.parse(text).rules.length);

      const list = JSON.parse((await pageFetch(page, `${origin}/api/templates`)).text) as Array<{ name: string; singleFileFormula: string }>;
      expect(list.filter((t) => t.name === "Round trip rule").map((t) => t.singleFileFormula)).toEqual(["[frame.dwgname]-[frame.index]"]);

      const requests = readFileSync(`${script}.log`, "utf8").trim().split("\n").map((line) => JSON.parse(line));
      expect(requests.map((r) => [r.dialog, r.title, r.parent])).toEqual([
        ["save", "Export naming rules", "main"],
        ["open", "Import naming rules", "main"],
      ]);
      expect(requests[0].defaultName).toBe("naming-rules-2026-12-16.json");
    } catch (failure) {
      await page.screenshot().then((png) => saveArtifact("naming-rules-file", "failure.png", png)).catch(() => undefined);
      saveArtifact("naming-rules-file", "failure-driver.log", world.driver.output());
      throw failure;
    }
  });
});
