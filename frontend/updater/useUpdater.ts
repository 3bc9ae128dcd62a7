// The updater window's hook: runs the checks, downloads and installs that the flow
// (updaterMachine.ts) allows, and keeps the progress figures. The flow runs one check at a
// time; a download can outlive a cancel that failed, so only the newest one may change the screen.
import { useCallback, useEffect, useRef, useState } from "react";

import { appWindow, createChannel, emitEvent, invoke, subscribeEvent } from "../frame/bridge/bridge";
import { errorText } from "../frame/lib/errorText";
import { createSequence } from "../frame/lib/staleness";
import { readStored, writeStored } from "../frame/lib/storage";
import { UPDATE_LAST_CHECKED_KEY } from "../frame/lib/storageKeys";
import { isVersionIgnored, sameRelease, setVersionIgnored } from "./preferences";
import {
  PREFERENCE_CHANGED,
  SUMMARY_CHECKED,
  type UpdateDownloadEvent,
  type UpdateSummary,
} from "./shellCommands";
import {
  initialUpdaterFlow,
  updaterTransition,
  updaterView,
  type InstallFailureKind,
  type UpdaterEvent,
  type UpdaterFlow,
  type UpdaterPhase,
} from "./updaterMachine";
import {
  checkWithSummary,
  closeUpdateResource,
  downloadSpeedMbps,
  mergeUpdateIntoSummary,
  SPEED_WINDOW_MS,
  type SpeedSample,
  type UpdateObject,
} from "./updateClient";

export type { InstallFailureKind, UpdaterPhase } from "./updaterMachine";

export interface UpdaterState {
  summary: UpdateSummary | null;
  phase: UpdaterPhase;
  error: string;
  errorKind: InstallFailureKind;
  lastCheckedAt: string;
  downloaded: number;
  downloadTotal: number | null;
  speedMbps: number;
  cancelling: boolean;
  busy: boolean;
  confirmOpen: boolean;
  ignoredVersion: boolean;
  canDownload: boolean;
  canIgnoreVersion: boolean;
}

export interface UpdaterActions {
  check(): void;
  download(): void;
  cancelDownload(): void;
  openConfirm(): void;
  closeConfirm(): void;
  install(): void;
  toggleIgnoredVersion(): void;
}

const now = () => performance.now();

function installFailureKind(text: string): InstallFailureKind {
  if (text.includes("UPDATE_FROM_DMG")) return "fromDmg";
  if (text.includes("AUTO_CAD_FORCE_CLOSE_FAILED")) return "cadStillRunning";
  return null;
}

export function useUpdater(): UpdaterState & UpdaterActions {
  const [summary, setSummary] = useState<UpdateSummary | null>(null);
  const [flow, setFlow] = useState<UpdaterFlow>(initialUpdaterFlow);
  const [lastCheckedAt, setLastCheckedAt] = useState(() => readStored(UPDATE_LAST_CHECKED_KEY) ?? "");
  const [downloaded, setDownloaded] = useState(0);
  const [downloadTotal, setDownloadTotal] = useState<number | null>(null);
  const [speedMbps, setSpeed] = useState(0);
  const [ignoredVersion, setIgnored] = useState(false);
  const [hasUpdate, setHasUpdate] = useState(false);

  // Mirrors for async code, which must see the latest values, not a render's.
  const r = useRef({
    summary: null as UpdateSummary | null,
    flow: initialUpdaterFlow,
    update: null as UpdateObject | null,
    downloads: createSequence(),
    mounted: false,
    focusedOnce: false,
    bytes: 0,
    samples: [] as SpeedSample[],
    pendingDownload: null as Promise<unknown> | null,
  });

  /** Moves the flow on; false when the flow does not take the event now. */
  const send = useCallback((event: UpdaterEvent): boolean => {
    const s = r.current;
    const next = updaterTransition(s.flow, event);
    if (next === s.flow) return false;
    s.flow = next;
    setFlow(next);
    return true;
  }, []);
  const setUpdate = (u: UpdateObject | null) => {
    r.current.update = u;
    setHasUpdate(u !== null);
  };
  const storeSummary = useCallback((next: UpdateSummary, emit = true) => {
    r.current.summary = next;
    setSummary(next);
    setIgnored(isVersionIgnored(next));
    if (emit) void emitEvent(SUMMARY_CHECKED, next).catch(() => {});
  }, []);
  const resetProgress = useCallback(() => {
    r.current.bytes = 0;
    r.current.samples = [];
    setDownloaded(0);
    setDownloadTotal(null);
    setSpeed(0);
  }, []);

  const check = useCallback(() => {
    const s = r.current;
    if (!send({ type: "checkStarted" })) return;
    const isCurrent = () => s.mounted;
    resetProgress();
    void (async () => {
      try {
        await invoke("update_cancel_download");
        const previous = s.update;
        setUpdate(null);
        await closeUpdateResource(previous);
        const update = await checkWithSummary(
          () => invoke("update_get_summary"),
          (fetched) => storeSummary(mergeUpdateIntoSummary(fetched, s.update)),
          isCurrent,
        );
        if (!isCurrent()) {
          await closeUpdateResource(update);
          return;
        }
        setUpdate(update);
        if (update && s.summary) storeSummary(mergeUpdateIntoSummary(s.summary, update));
        const checkedAt = new Date().toISOString();
        writeStored(UPDATE_LAST_CHECKED_KEY, checkedAt);
        setLastCheckedAt(checkedAt);
        send({ type: "checkFinished", hasUpdate: update !== null });
      } catch (e) {
        if (isCurrent()) send({ type: "checkFailed", error: errorText(e) });
      }
    })();
  }, [send, storeSummary, resetProgress]);

  const download = useCallback(() => {
    const s = r.current;
    const update = s.update;
    if (!update || !send({ type: "downloadStarted" })) return;
    const no = s.downloads.next();
    const isCurrent = () => s.downloads.isCurrent(no);
    resetProgress();
    const channel = createChannel<UpdateDownloadEvent>((message) => {
      if (!isCurrent()) return;
      const t = now();
      if (message.event === "Started") {
        s.bytes = 0;
        s.samples = [{ atMs: t, bytes: 0 }];
        setDownloaded(0);
        setDownloadTotal(message.data.contentLength);
        setSpeed(0);
      } else if (message.event === "Progress") {
        s.bytes += message.data.chunkLength;
        setDownloaded(s.bytes);
        s.samples = [...s.samples.filter((p) => t - p.atMs <= SPEED_WINDOW_MS), { atMs: t, bytes: s.bytes }];
      }
    });
    const pending = invoke("update_download_cancelable", { updateRid: update.rid, onEvent: channel });
    s.pendingDownload = pending;
    void pending
      .then(() => {
        if (isCurrent()) send({ type: "downloadFinished" });
      })
      .catch((e) => {
        if (isCurrent()) send({ type: "downloadFailed", error: errorText(e) });
      })
      .finally(() => {
        channel.close();
        if (s.pendingDownload === pending) s.pendingDownload = null;
      });
  }, [send, resetProgress]);

  const cancelDownload = useCallback(() => {
    const s = r.current;
    if (!send({ type: "cancelStarted" })) return;
    // The download's own end no longer counts: the cancel reports how it ended.
    s.downloads.next();
    void (async () => {
      try {
        await invoke("update_cancel_download");
        await s.pendingDownload?.catch(() => {});
        resetProgress();
        send({ type: "cancelFinished" });
      } catch (e) {
        send({ type: "cancelFailed", error: errorText(e) });
      }
    })();
  }, [send, resetProgress]);

  const install = useCallback(() => {
    const s = r.current;
    const update = s.update;
    if (!update || !send({ type: "installStarted" })) return;
    void (async () => {
      let prepared = false;
      try {
        await invoke("update_prepare_install");
        prepared = true;
        await invoke("update_install_downloaded", { updateRid: update.rid });
        // The target is always a "darwin-" one, so the restart always follows.
        await invoke("update_restart");
      } catch (e) {
        if (prepared) await invoke("update_install_failed").catch(() => {});
        const text = errorText(e);
        send({ type: "installFailed", error: text, errorKind: installFailureKind(text) });
      }
    })();
  }, [send]);

  const toggleIgnoredVersion = useCallback(() => {
    const current = r.current.summary;
    if (!current?.remoteVersion) return;
    const next = !isVersionIgnored(current);
    setVersionIgnored(current, next);
    setIgnored(next);
    void emitEvent(PREFERENCE_CHANGED, { summary: current, ignored: next }).catch(() => {});
  }, []);

  // Start-up: the build's summary, the subscriptions, the first focus.
  useEffect(() => {
    const s = r.current;
    s.mounted = true;
    void invoke("get_build_info")
      .then((build) => {
        if (!s.mounted) return;
        const base: UpdateSummary = s.summary ?? {
          currentVersion: build.version,
          remoteVersion: null,
          notes: null,
          publishedAt: null,
          target: `${build.target}-${build.arch}`,
          updateBaseUrl: build.updateBaseUrl,
        };
        storeSummary(mergeUpdateIntoSummary(base, s.update), s.update !== null);
      })
      .catch(() => {});
    const requested = subscribeEvent("update-check-requested", () => {
      if (s.flow.phase === "ready" && s.update) return;
      check();
    });
    const preference = subscribeEvent(PREFERENCE_CHANGED, (change) => {
      setVersionIgnored(change.summary, change.ignored);
      if (sameRelease(change.summary, s.summary)) setIgnored(change.ignored);
    });
    const stopFocus = appWindow.onFocusChanged((focused) => {
      if (!focused || s.focusedOnce) return;
      s.focusedOnce = true;
      check();
    });
    return () => {
      s.mounted = false;
      requested.dispose();
      preference.dispose();
      stopFocus();
    };
  }, [check, storeSummary]);

  const { phase, busy, cancelling, confirmOpen, error, errorKind } = updaterView(flow);

  // The speed is recomputed every 500 ms while downloading.
  useEffect(() => {
    if (phase !== "downloading") return;
    const timer = window.setInterval(() => setSpeed(downloadSpeedMbps(r.current.samples, now())), 500);
    return () => window.clearInterval(timer);
  }, [phase]);

  const canDownload = hasUpdate && (phase === "available" || phase === "failed");
  const canIgnoreVersion =
    !!summary?.remoteVersion && (phase === "available" || phase === "ready" || (phase === "failed" && hasUpdate));

  return {
    summary,
    phase,
    error,
    errorKind,
    lastCheckedAt,
    downloaded,
    downloadTotal,
    speedMbps,
    cancelling,
    busy,
    confirmOpen,
    ignoredVersion,
    canDownload,
    canIgnoreVersion,
    check,
    download,
    cancelDownload,
    openConfirm: () => void send({ type: "confirmOpened" }),
    closeConfirm: () => void send({ type: "confirmClosed" }),
    install,
    toggleIgnoredVersion,
  };
}
