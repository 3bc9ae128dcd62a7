import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { startCadHost, type CadHostProcess } from "./support/cadHost";
import { dragFilesOnto } from "./support/dragFiles";
import { requiredEnv, type TestRoot } from "./support/environment";
import { screenshotNow, waitForPlotOrigin, waitForReadyClient } from "./support/mainWindow";
import { clickOn, countOf, retype, waitForCount, waitForText } from "./support/page-actions";
import { start, waitFor } from "./support/processes";
import { switchToWindow } from "./support/shell-page";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import { startWebPlatform, type WebPlatform } from "./support/webPlatform";
import type { Session } from "./support/webdriver";

// Support in the real shell against the web platform stand-in: feedback with one file picked in
// the native dialog (scripted) and one dropped onto the window over the real XDND protocol
// reaches the platform with both attachments byte for byte; the inbox lists the account's
// notifications, marks one and then all as read, and its poll (compressed in time by the test)
// picks up a notification that arrives later.
const FILE = "support-feedback";
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");
const platformBin = requiredEnv("PELVAR_TEST_WEB_PLATFORM_BIN");
const cadHost = requiredEnv("PELVAR_TEST_CADHOST_BIN");
const bundle = requiredEnv("PELVAR_TEST_PLUGIN_BUNDLE");
const seed = JSON.parse(readFileSync(join(__dirname, "../../stand-ins/web-platform/seed/default.json"), "utf8"));
const ALICE = seed.accounts.find((a: { email: string }) => a.email === "alice@example.test");
const HELP = 'section[role=dialog][aria-label="Help & Feedback"]';
const INBOX = "section[role=dialog][aria-label=Messages]";

const sha256 = (path: string) => createHash("sha256").update(readFileSync(path)).digest("hex");

describe("support and feedback in the shell", () => {
  let world: ShellDisplay;
  let root: TestRoot;
  let session: Session | undefined;
  let platform: WebPlatform;
  let host: CadHostProcess | undefined;
  let stateDir = "";
  let picked = "";
  let dropped = "";
  let dialogScript = "";

  const control = <T = any>(method: string, path: string, body?: unknown) => platform.control<T>(method, path, body);
  const openedUrls = (): string[] => {
    const log = join(stateDir, "opener.log");
    return existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line).target as string) : [];
  };
  const shot = async (name: string) => saveArtifact(FILE, `${name}.png`, await screenshotNow(session!));
  const unreadInBell = () =>
    session!.execute<string>(`const b = [...document.querySelectorAll("#sidebar-dock button[aria-expanded]")].find((e) => (e.getAttribute("aria-label") || "").startsWith("Messages ("));
       return b ? b.getAttribute("aria-label") : "";`);

  beforeAll(async () => {
    // No release on offer: an offered update is the updater's business, not this test's.
    platform = await startWebPlatform(platformBin, { ...seed, releases: [] }, "support");
    stateDir = platform.stateDir;

    // The files a user attaches: binary content, so a text conversion anywhere would show.
    const files = join(stateDir, "files");
    mkdirSync(files);
    picked = join(files, "plot-log.bin");
    writeFileSync(picked, Buffer.from(Array.from({ length: 70_000 }, (_, i) => (i * 7 + 3) % 256)));
    dropped = join(files, "screenshot 1.png");
    writeFileSync(dropped, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(4096, 0xa5)]));
    dialogScript = join(stateDir, "dialogs.json");
    writeFileSync(dialogScript, JSON.stringify([{ dialog: "open", paths: [picked] }]));

    world = await startShellDisplay({
      PELVAR_SHELL_EXECUTABLE: shell,
      PELVAR_PLATFORM_OVERRIDE_FILE: platform.ready.overrideFile,
      PELVAR_DIALOG_SCRIPT: dialogScript,
      PELVAR_OPENER_LOG: join(stateDir, "opener.log"),
      NO_PROXY: "127.0.0.1,localhost",
    });
    root = world.root;
  });

  afterAll(async () => {
    await host?.process.stop();
    await stopShellDisplay(world, session);
    await platform?.stop();
  });

  it("sends feedback with a picked and a dropped file, both reaching the platform byte for byte", async () => {
    session = await world.driver.newSession(shell, ["--automation"]);
    try {
      await waitFor("the main window's webview", () => switchToWindow(session!, "main").then(() => true), 30_000);
      const origin = await waitForPlotOrigin(root.home);
      // The support panels live in the main view, which a CAD client with a drawing opens.
      host = startCadHost(cadHost, bundle, root.root, root.env, ["layouts.dwg"]);
      await waitForReadyClient(origin, host, 30_000);
      await host.control("type", { text: "VKPLOT" });
      await session.waitForScript("the main view", `return document.querySelector('[data-view="main"]') && !document.getElementById('startup-overlay') ? true : null`, 60_000);

      // The inbox polls every 30 s; this page's clock runs those waits 30 times faster.
      await session.execute(
        `const real = window.setInterval.bind(window);
         window.setInterval = (fn, ms, ...rest) => real(fn, ms >= 30000 ? ms / 30 : ms, ...rest);
         // Behind the test's private network the webview calls itself offline, and the inbox
         // waits for the network; this machine is taken as online.
         Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => true });
         return null;`,
      );
      // Signed in as a user is: the browser sign-in, its callback delivered to a second launch.
      await session.click("#sidebar-dock button");
      await clickOn(session, { css: '[role="region"][aria-label="Account"] button', text: "Sign in" });
      const authorize = await waitFor("the authorisation page to be opened", () => openedUrls().find((u) => u.includes("/oauth/authorize?")), 20_000);
      const walk = await control<{ deepLink: string }>("POST", "/browser/follow", { url: authorize });
      const second = start(shell, [walk.deepLink], root.env);
      expect(await second.exited).toBe(0);
      await session.waitForScript("the account to show as signed in", `return document.querySelector("#sidebar-dock [data-status=verified]") ? true : null`, 30_000);

      await clickOn(session, { css: "#sidebar-dock button", text: "Help & Feedback" });
      await clickOn(session, { css: "[role=tab]", text: "Feedback", within: HELP });
      await clickOn(session, { css: "button[aria-pressed]", text: "Bug", within: HELP });
      // The form fills in the account's address once the profile arrives; a user replaces it
      // after seeing it, so the test waits for it too instead of typing into a field still filling.
      await session.waitForScript(
        "the account's address in the form",
        `return document.querySelector('${HELP} input[type=email]')?.value === "alice@example.test" || null`,
        30_000,
      );
      await retype(session, `${HELP} input[type=email]`, "alice.work@example.test");
      await session.type(`${HELP} form label:nth-of-type(2) input`, "A1 export stops at sheet 3");
      await session.type(`${HELP} textarea`, "Publishing the tower set stops at the third sheet; the log and a screenshot are attached.");

      await clickOn(session, { css: "button", text: "Choose files", within: HELP });
      await waitForText(session, "the picked file in the list", `${HELP} li`, "plot-log.bin");

      // The drop lands on the middle of the window, over the open form.
      await dragFilesOnto(session, root.env, [dropped]);
      await waitForText(session, "the dropped file in the list", `${HELP} li`, "screenshot 1.png");
      expect(await countOf(session, `${HELP} li`)).toBe(2);
      await shot("feedback-filled");

      await clickOn(session, { css: "button[type=submit]", within: HELP });
      await waitForText(session, "the sent confirmation", `${HELP} button`, "View feedback", 60_000);
      await shot("feedback-sent");

      const threads = await control<{ threads: Array<{ payload: Record<string, any> }> }>("GET", "/threads");
      const sent = threads.threads.at(-1)!.payload;
      expect(sent).toMatchObject({ category: "bug", contactEmail: "alice.work@example.test", title: "A1 export stops at sheet 3" });
      const uploads = await control<{ uploads: Array<{ attachmentId: string; fileName: string; sha256: string; contentLength: number }> }>("GET", "/uploads");
      const attached = uploads.uploads.filter((u) => sent.attachmentIds.includes(u.attachmentId));
      expect(attached.map((u) => [u.fileName, u.sha256, u.contentLength]).sort()).toEqual(
        [
          ["plot-log.bin", sha256(picked), 70_000],
          ["screenshot 1.png", sha256(dropped), 4104],
        ].sort(),
      );
      // The picked file came through the native dialog, asked once.
      const asked = readFileSync(`${dialogScript}.log`, "utf8").trim().split("\n");
      expect(asked).toHaveLength(1);
    } catch (failure) {
      await session!
        .screenshot()
        .then((png) => saveArtifact(FILE, "failure-feedback.png", png))
        .catch(() => undefined);
      saveArtifact(FILE, "driver.log", world.driver.output());
      throw failure;
    }
  }, 240_000);

  it("the inbox lists the account's notifications, marks one and then all as read, and its poll picks up a new one", async () => {
    try {
      await session!.execute(`document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return null;`);
      const seeded = seed.notifications.filter((n: { account: string }) => n.account === ALICE.id);
      await clickOn(session!, { css: "#sidebar-dock button[aria-expanded]", text: "Messages (" });
      await waitForCount(session!, "the account's notifications", `${INBOX} li > button`, seeded.length, 30_000);
      const unreadSeeded = seeded.filter((n: { readAt: string }) => !n.readAt).length;
      expect(await countOf(session!, `${INBOX} li > button[data-unread]`)).toBe(unreadSeeded);
      await shot("inbox-listed");

      await clickOn(session!, { css: `${INBOX} li > button[data-unread]` });
      await waitForCount(session!, "one notification read", `${INBOX} li > button[data-unread]`, unreadSeeded - 1);
      expect(await unreadInBell()).toBe(`Messages (${unreadSeeded - 1})`);

      await clickOn(session!, { css: "button", text: "Mark all as read", within: INBOX });
      await waitForCount(session!, "all notifications read", `${INBOX} li > button[data-unread]`, 0);
      expect(await unreadInBell()).toBe("Messages (0)");
      await shot("inbox-all-read");

      // A reply arrives on the platform; the next poll (1 s on this page's clock) shows it.
      await control("POST", "/notifications", {
        account: ALICE.id,
        createdAt: "2026-12-16 10:00:00",
        templateKey: "",
        templateData: {},
        title: "Support answered: A1 export",
        body: "The fix ships in the next update.",
      });
      await waitForText(session!, "the new notification", `${INBOX} li`, "Support answered: A1 export", 20_000);
      expect(await countOf(session!, `${INBOX} li > button[data-unread]`)).toBe(1);
      expect(await unreadInBell()).toBe("Messages (1)");
      await shot("inbox-new");
    } catch (failure) {
      await session!
        .screenshot()
        .then((png) => saveArtifact(FILE, "failure-inbox.png", png))
        .catch(() => undefined);
      throw failure;
    }
  }, 120_000);
});
