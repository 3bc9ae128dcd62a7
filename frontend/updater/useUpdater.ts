// The updater window's state machine: check, download with progress, cancel, install.
// Only the newest check and the newest download may change the screen.
import { useCallback, useEffect, useRef, useState } from "react";

import { appWindow, createChannel, emitEvent, invoke, subscribeEvent } from "../frame/bridge/bridge";
import { errorText } from "../frame/lib/errorText";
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
  checkWithSummary,
  closeUpdateResource,
  downloadSpeedMbps,
  mergeUpdateIntoSummary,
  SPEED_WINDOW_MS,
  type SpeedSample,
  type UpdateObject,
} from "./updateClient";

export type UpdaterPhase = "idle" | "checking" | "available" | "latest" | "downloading" | "ready" | "installing" | "failed";

export type InstallFailureKind = "fromDmg" | "cadStillRunning" | null;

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

export function useUpdater(): UpdaterState & UpdaterActions {
  const [summary, setSummary] = useState<UpdateSummary | null>(null);
  const [phase, setPhaseState] = useState<UpdaterPhase>("idle");
  const [error, setError] = useState("");
  const [errorKind, setErrorKind] = useState<InstallFailureKind>(null);
  const [lastCheckedAt, setLastCheckedAt] = useState(() => readStored(UPDATE_LAST_CHECKED_KEY) ?? "");
  const [downloaded, setDownloaded] = useState(0);
  const [downloadTotal, setDownloadTotal] = useState<number | null>(null);
  const [speedMbps, setSpeed] = useState(0);
  const [cancelling, setCancellingState] = useState(false);
  const [busy, setBusyState] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [ignoredVersion, setIgnored] = useState(false);
  const [hasUpdate, setHasUpdate] = useState(false);

  // Mirrors for async code, which must see the latest values, not a render's.
  const r = useRef({
    summary: null as UpdateSummary | null,
    phase: "idle" as UpdaterPhase,
    busy: false,
    cancelling: false,
    update: null as UpdateObject | null,
    checkNo: 0,
    downloadNo: 0,
    mounted: false,
    focusedOnce: false,
    bytes: 0,
    samples: [] as SpeedSample[],
    pendingDownload: null as Promise<unknown> | null,
  });

  const setPhase = (p: UpdaterPhase) => {
    r.current.phase = p;
    setPhaseState(p);
  };
  const setBusy = (b: boolean) => {
    r.current.busy = b;
    setBusyState(b);
  };
  const setCancelling = (c: boolean) => {
    r.current.cancelling = c;
    setCancellingState(c);
  };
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
  const resetProgress = () => {
    r.current.bytes = 0;
    r.current.samples = [];
    setDownloaded(0);
    setDownloadTotal(null);
    setSpeed(0);
  };
  const showError = (e: unknown) => {
    setError(errorText(e));
    setErrorKind(null);
  };

  const check = useCallback(() => {
    const s = r.current;
    if (s.busy || s.phase === "downloading" || s.phase === "installing") return;
    const no = ++s.checkNo;
    const isCurrent = () => s.mounted && s.checkNo === no;
    setBusy(true);
    setPhase("checking");
    setError("");
    setErrorKind(null);
    setConfirmOpen(false);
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
        setPhase(update ? "available" : "latest");
      } catch (e) {
        if (isCurrent()) {
          showError(e);
          setPhase("failed");
        }
      } finally {
        if (s.checkNo === no) setBusy(false);
      }
    })();
  }, [storeSummary]);

  const download = useCallback(() => {
    const s = r.current;
    const update = s.update;
    if (!update || s.busy || s.cancelling) return;
    const no = ++s.downloadNo;
    const isCurrent = () => s.downloadNo === no;
    setBusy(true);
    setPhase("downloading");
    setError("");
    setErrorKind(null);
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
        if (!isCurrent()) return;
        setPhase("ready");
        setConfirmOpen(true);
      })
      .catch((e) => {
        if (!isCurrent()) return;
        showError(e);
        setPhase("failed");
      })
      .finally(() => {
        channel.close();
        if (s.pendingDownload === pending) s.pendingDownload = null;
        if (isCurrent()) setBusy(false);
      });
  }, []);

  const cancelDownload = useCallback(() => {
    const s = r.current;
    if (s.phase !== "downloading" || s.cancelling) return;
    setCancelling(true);
    s.downloadNo += 1;
    void (async () => {
      try {
        await invoke("update_cancel_download");
        await s.pendingDownload?.catch(() => {});
        resetProgress();
        setPhase("available");
      } catch (e) {
        showError(e);
        setPhase("failed");
      } finally {
        setBusy(false);
        setCancelling(false);
      }
    })();
  }, []);

  const install = useCallback(() => {
    const s = r.current;
    const update = s.update;
    if (!update || s.busy) return;
    setBusy(true);
    setConfirmOpen(false);
    setPhase("installing");
    setError("");
    setErrorKind(null);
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
        setError(text);
        setErrorKind(text.includes("UPDATE_FROM_DMG") ? "fromDmg" : text.includes("AUTO_CAD_FORCE_CLOSE_FAILED") ? "cadStillRunning" : null);
        setPhase("ready");
      } finally {
        setBusy(false);
      }
    })();
  }, []);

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
      if (s.phase === "ready" && s.update) return;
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
    openConfirm: () => setConfirmOpen(true),
    closeConfirm: () => setConfirmOpen(false),
    install,
    toggleIgnoredVersion,
  };
}
