import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";

import { installFakeBridge, type FakeBridgeControl } from "../test/fake-bridge/fakeBridge";
import type { UpdateCheckMetadata, UpdateSummary } from "./shellCommands";
import { UpdaterWindow } from "./UpdaterWindow";

const build = { version: "1.0.34", builtAt: "2026-11-03T08:34:25Z", updateBaseUrl: "https://u", target: "darwin", arch: "aarch64" };
const summary: UpdateSummary = {
  currentVersion: "1.0.34",
  remoteVersion: "1.0.35",
  notes: "Faster sheet-set publishing.",
  publishedAt: "2026-11-20T10:00:00Z",
  target: "darwin-aarch64",
  updateBaseUrl: "https://u",
};
let nextRid = 1;
const offered = (): UpdateCheckMetadata => ({
  rid: nextRid++, currentVersion: "1.0.34", version: "1.0.35", date: "2026-11-20T10:00:00Z", body: null, rawJson: {},
});

let shell: FakeBridgeControl;

function start(check: unknown = () => offered(), locale: "en-US" | "zh-CN" | "zh-TW" = "en-US") {
  shell = installFakeBridge({ label: "updater" });
  shell.handle("get_build_info", build);
  shell.handle("update_get_summary", summary);
  shell.handle("update_check", check);
  shell.handle("update_cancel_download", null);
  render(<UpdaterWindow initialBootPreferences={{ locale, hasStoredLocale: true, canMigrateFromSqlite: false }} />);
}
const phase = () => document.querySelector("#updater-window")?.getAttribute("data-phase");
const mainButton = () => screen.getByTestId("updater-main-action");
async function focusWindow() {
  await waitFor(() => expect(shell.listeners("pelvar://focus")).toBe(1));
  act(() => shell.emit("pelvar://focus", { focused: true }));
}
async function reachAvailable() {
  await focusWindow();
  await waitFor(() => expect(phase()).toBe("available"));
}
async function startDownload() {
  const pending = shell.defer("update_download_cancelable");
  fireEvent.click(mainButton());
  const call = await pending;
  return { call, channel: (call.args.onEvent as { id: number }).id };
}

beforeEach(() => {
  localStorage.clear();
  nextRid = 1;
});

describe("the updater window's page language", () => {
  it.each(["en-US", "zh-TW", "zh-CN"] as const)("sets the page's lang to %s, its locale", async (locale) => {
    document.documentElement.lang = "";
    start(undefined, locale);
    await waitFor(() => expect(document.documentElement.lang).toBe(locale));
  });
});

describe("the updater window's steps", () => {
  it("checks on the first focus and offers the download", async () => {
    start();
    await reachAvailable();
    expect(screen.getByText("Update available")).toBeInTheDocument();
    expect(screen.getByText("Upgrade from 1.0.34 to 1.0.35")).toBeInTheDocument();
    expect(screen.getByText("What's new in 1.0.35")).toBeInTheDocument();
    expect(screen.getByText("Faster sheet-set publishing.")).toBeInTheDocument();
    expect(mainButton()).toHaveTextContent("Download update");
    expect(localStorage.getItem("draftory_update_last_checked_at")).not.toBeNull();
    expect(shell.callsOf("update_cancel_download")).toHaveLength(1);
    // A second focus starts nothing.
    act(() => shell.emit("pelvar://focus", { focused: true }));
    expect(shell.callsOf("update_check")).toHaveLength(1);
  });

  it.each([
    ["no update", null, "latest", "You're up to date", "Check for updates"],
    ["a failed check", { reject: "Could not reach the update endpoint: Connection refused" }, "failed", "Update failed", "Retry"],
  ])("%s", async (_what, reply, expected, title, button) => {
    start(reply);
    await focusWindow();
    await waitFor(() => expect(phase()).toBe(expected));
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(mainButton()).toHaveTextContent(button);
    if (expected === "failed") {
      expect(screen.getByRole("alert")).toHaveTextContent("The update server could not be reached. Check the network connection and try again.");
      expect(screen.getByRole("alert")).toHaveTextContent("Details: Could not reach the update endpoint: Connection refused");
    }
  });

  it.each([
    ["zh-TW", "無法連線更新伺服器。請檢查網路連線後重試。", "詳細資訊："],
    ["zh-CN", "无法连接更新服务器。请检查网络连接后重试。", "详细信息："],
  ] as const)("a failed check reads in %s, the shell's text only as details", async (locale, sentence, details) => {
    start({ reject: "Could not reach the update endpoint: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server" }, locale);
    await focusWindow();
    await waitFor(() => expect(phase()).toBe("failed"));
    const alert = screen.getByRole("alert");
    expect(alert.firstElementChild?.nextElementSibling?.firstChild?.textContent).toBe(sentence);
    expect(alert).toHaveTextContent(`${details}Could not reach the update endpoint`);
  });

  it("downloads with progress, then asks before installing", async () => {
    start();
    await reachAvailable();
    const { call, channel } = await startDownload();
    expect(phase()).toBe("downloading");
    act(() => shell.sendToChannel(channel, { event: "Started", data: { contentLength: 2000 } }));
    act(() => shell.sendToChannel(channel, { event: "Progress", data: { chunkLength: 500 } }));
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "25");
    expect(screen.getByText("500 B / 2 KB")).toBeInTheDocument();
    expect(screen.getByText(/Download speed \d+\.\d Mbps/)).toBeInTheDocument();
    call.resolve(null);
    await waitFor(() => expect(phase()).toBe("ready"));
    expect(screen.getByRole("alertdialog")).toHaveTextContent("Install the new version now?");
    fireEvent.click(screen.getByText("Not now"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(phase()).toBe("ready");
    expect(mainButton()).toHaveTextContent("Install update");
  });

  it("without a length the bar is indeterminate", async () => {
    start();
    await reachAvailable();
    const { channel } = await startDownload();
    act(() => shell.sendToChannel(channel, { event: "Started", data: { contentLength: null } }));
    act(() => shell.sendToChannel(channel, { event: "Progress", data: { chunkLength: 1536 } }));
    expect(screen.getByRole("progressbar")).not.toHaveAttribute("aria-valuenow");
    expect(screen.getByText("Downloaded 1.5 KB")).toBeInTheDocument();
  });

  it("a cancelled download ignores its late progress and offers the download again", async () => {
    start();
    await reachAvailable();
    const { call, channel } = await startDownload();
    act(() => shell.sendToChannel(channel, { event: "Started", data: { contentLength: 2000 } }));
    fireEvent.click(mainButton());
    expect(mainButton()).toHaveTextContent("Cancelling…");
    act(() => shell.sendToChannel(channel, { event: "Progress", data: { chunkLength: 1000 } }));
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "0");
    call.reject("Update download was cancelled");
    await waitFor(() => expect(phase()).toBe("available"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(mainButton()).toHaveTextContent("Download update");
  });

  async function reachReady() {
    start();
    await reachAvailable();
    const { call } = await startDownload();
    call.resolve(null);
    await waitFor(() => expect(phase()).toBe("ready"));
  }

  it.each([
    ["from a disk image", "UPDATE_FROM_DMG", "Copy the app from the DMG into Applications before installing updates."],
    [
      "with CAD still running",
      "AUTO_CAD_FORCE_CLOSE_FAILED: AutoCAD is running but not every process could be verified as an Autodesk AutoCAD application",
      "AutoCAD could not be force-closed within 10 seconds.",
    ],
  ])("a preparation refused %s shows its text and stays ready", async (_what, error, text) => {
    await reachReady();
    shell.handle("update_prepare_install", { reject: error });
    fireEvent.click(screen.getByText("End CAD processes and install"));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent(text));
    expect(phase()).toBe("ready");
    expect(shell.callsOf("update_install_downloaded")).toHaveLength(0);
    expect(shell.callsOf("update_install_failed")).toHaveLength(0);
  });

  it("an install failing after preparation recovers, and a retry needs no new download", async () => {
    await reachReady();
    shell.handle("update_prepare_install", null);
    shell.handle("update_install_downloaded", { reject: "Unable to install the update: disk full" });
    shell.handle("update_install_failed", null);
    fireEvent.click(screen.getByText("End CAD processes and install"));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("The update could not be installed.Details: Unable to install the update: disk full"));
    expect(shell.callsOf("update_install_failed")).toHaveLength(1);
    expect(phase()).toBe("ready");

    shell.handle("update_install_downloaded", null);
    shell.handle("update_restart", () => new Promise(() => {}));
    fireEvent.click(mainButton());
    fireEvent.click(screen.getByText("End CAD processes and install"));
    await waitFor(() => expect(shell.callsOf("update_restart")).toHaveLength(1));
    expect(phase()).toBe("installing");
    expect(shell.callsOf("update_download_cancelable")).toHaveLength(1);
    expect(shell.callsOf("update_install_downloaded").map((c) => c.args)).toEqual([{ updateRid: 1 }, { updateRid: 1 }]);
  });

  it("opening the window again while an update is ready starts no check", async () => {
    await reachReady();
    act(() => shell.emit("update-check-requested", null));
    expect(shell.callsOf("update_check")).toHaveLength(1);
    expect(phase()).toBe("ready");
  });

  it("a check while one runs is ignored, and a re-check closes the previous update", async () => {
    const checks: Array<(v: unknown) => void> = [];
    start(() => new Promise((resolve) => checks.push(resolve)));
    await focusWindow();
    await waitFor(() => expect(checks).toHaveLength(1));
    act(() => shell.emit("update-check-requested", null));
    expect(shell.callsOf("update_check")).toHaveLength(1);
    await act(async () => checks[0]!(offered()));
    await waitFor(() => expect(phase()).toBe("available"));

    fireEvent.click(screen.getByLabelText("Check again"));
    await waitFor(() => expect(checks).toHaveLength(2));
    expect(shell.callsOf("plugin:resources|close").map((c) => c.args)).toEqual([{ rid: 1 }]);
    await act(async () => checks[1]!(null));
    await waitFor(() => expect(phase()).toBe("latest"));
  });

  it("skipping the version tells the other window and can be restored", async () => {
    start();
    await reachAvailable();
    fireEvent.click(screen.getByText("Skip this version"));
    expect(localStorage.getItem("draftory_update_ignored_v1:https://u|darwin-aarch64")).toBe("1.0.35");
    const emitted = shell.callsOf("plugin:event|emit").map((c) => c.args as { event: string; payload: unknown });
    expect(emitted.filter((e) => e.event === "update-notice-preference-changed").at(-1)?.payload).toMatchObject({ ignored: true });
    fireEvent.click(screen.getByText("Restore reminder"));
    expect(localStorage.getItem("draftory_update_ignored_v1:https://u|darwin-aarch64")).toBeNull();
  });
});
