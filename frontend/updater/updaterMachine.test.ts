import { describe, expect, it } from "vitest";

import { initialUpdaterFlow, updaterTransition, updaterView, type UpdaterEvent, type UpdaterFlow } from "./updaterMachine";

const checking: UpdaterFlow = { phase: "checking" };
const available: UpdaterFlow = { phase: "available" };
const latest: UpdaterFlow = { phase: "latest" };
const failed: UpdaterFlow = { phase: "failed", error: "HTTP 500" };
const downloading: UpdaterFlow = { phase: "downloading", cancelling: false };
const cancelling: UpdaterFlow = { phase: "downloading", cancelling: true };
const confirming: UpdaterFlow = { phase: "ready", confirmOpen: true, error: "", errorKind: null };
const ready: UpdaterFlow = { phase: "ready", confirmOpen: false, error: "", errorKind: null };
const installing: UpdaterFlow = { phase: "installing" };

describe("updater transitions", () => {
  it.each<{ name: string; from: UpdaterFlow; event: UpdaterEvent; to: UpdaterFlow }>([
    { name: "a first check starts", from: initialUpdaterFlow, event: { type: "checkStarted" }, to: checking },
    { name: "a check finds a release", from: checking, event: { type: "checkFinished", hasUpdate: true }, to: available },
    { name: "a check finds none", from: checking, event: { type: "checkFinished", hasUpdate: false }, to: latest },
    { name: "a check fails with its text", from: checking, event: { type: "checkFailed", error: "offline" }, to: { phase: "failed", error: "offline" } },
    { name: "a failed check may run again", from: failed, event: { type: "checkStarted" }, to: checking },
    { name: "a downloaded release may be checked again", from: ready, event: { type: "checkStarted" }, to: checking },
    { name: "a download starts from an available release", from: available, event: { type: "downloadStarted" }, to: downloading },
    { name: "a failed download may start again", from: failed, event: { type: "downloadStarted" }, to: downloading },
    { name: "a finished download opens the confirmation", from: downloading, event: { type: "downloadFinished" }, to: confirming },
    { name: "a failed download says why", from: downloading, event: { type: "downloadFailed", error: "disk full" }, to: { phase: "failed", error: "disk full" } },
    { name: "a cancel waits for the download to stop", from: downloading, event: { type: "cancelStarted" }, to: cancelling },
    { name: "a finished cancel goes back to the release", from: cancelling, event: { type: "cancelFinished" }, to: available },
    { name: "a failed cancel says why", from: cancelling, event: { type: "cancelFailed", error: "stuck" }, to: { phase: "failed", error: "stuck" } },
    { name: "the confirmation closes", from: confirming, event: { type: "confirmClosed" }, to: ready },
    { name: "the install button opens the confirmation", from: ready, event: { type: "confirmOpened" }, to: confirming },
    { name: "a confirmed install starts", from: confirming, event: { type: "installStarted" }, to: installing },
    {
      name: "a failed install goes back to the download with its kind",
      from: installing,
      event: { type: "installFailed", error: "UPDATE_FROM_DMG", errorKind: "fromDmg" },
      to: { phase: "ready", confirmOpen: false, error: "UPDATE_FROM_DMG", errorKind: "fromDmg" },
    },
  ])("$name", ({ from, event, to }) => {
    expect(updaterTransition(from, event)).toEqual(to);
  });

  it.each<{ name: string; from: UpdaterFlow; event: UpdaterEvent }>([
    { name: "a second check while one runs", from: checking, event: { type: "checkStarted" } },
    { name: "a check while downloading", from: downloading, event: { type: "checkStarted" } },
    { name: "a check while installing", from: installing, event: { type: "checkStarted" } },
    { name: "a download while checking", from: checking, event: { type: "downloadStarted" } },
    { name: "a second download", from: downloading, event: { type: "downloadStarted" } },
    { name: "a download while a cancel runs", from: cancelling, event: { type: "downloadStarted" } },
    { name: "a download's late end after a cancel", from: cancelling, event: { type: "downloadFinished" } },
    { name: "a download's late failure after a cancel", from: cancelling, event: { type: "downloadFailed", error: "aborted" } },
    { name: "a second cancel", from: cancelling, event: { type: "cancelStarted" } },
    { name: "a cancel with no download", from: available, event: { type: "cancelStarted" } },
    { name: "a check's late result after it ended", from: available, event: { type: "checkFinished", hasUpdate: false } },
    { name: "an install while checking", from: checking, event: { type: "installStarted" } },
    { name: "a second install", from: installing, event: { type: "installStarted" } },
    { name: "an install failure with no install", from: ready, event: { type: "installFailed", error: "x", errorKind: null } },
    { name: "the confirmation before a download", from: available, event: { type: "confirmOpened" } },
  ])("ignores $name", ({ from, event }) => {
    expect(updaterTransition(from, event)).toBe(from);
  });
});

describe("what the window shows of a flow", () => {
  it.each<{ flow: UpdaterFlow; shown: ReturnType<typeof updaterView> }>([
    { flow: initialUpdaterFlow, shown: { phase: "idle", busy: false, cancelling: false, confirmOpen: false, error: "", errorKind: null } },
    { flow: checking, shown: { phase: "checking", busy: true, cancelling: false, confirmOpen: false, error: "", errorKind: null } },
    { flow: cancelling, shown: { phase: "downloading", busy: true, cancelling: true, confirmOpen: false, error: "", errorKind: null } },
    { flow: failed, shown: { phase: "failed", busy: false, cancelling: false, confirmOpen: false, error: "HTTP 500", errorKind: null } },
    { flow: confirming, shown: { phase: "ready", busy: false, cancelling: false, confirmOpen: true, error: "", errorKind: null } },
    { flow: installing, shown: { phase: "installing", busy: true, cancelling: false, confirmOpen: false, error: "", errorKind: null } },
  ])("$flow.phase", ({ flow, shown }) => {
    expect(updaterView(flow)).toEqual(shown);
  });
});
