import { Ban, CircleCheck, CircleX, Printer } from "lucide-react";
import { useEffect, useRef } from "react";

import { useGlobalModal } from "../../frame/mainWindow";
import { useTranslation } from "../../frame/messages/translate";
import { Button } from "../../frame/widgets/Button";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader } from "../../frame/widgets/DialogFrame";
import { ProgressRing } from "../../frame/widgets/ProgressRing";
import { Spinner } from "../../frame/widgets/Spinner";
import { ProgressLog } from "./ProgressLog";
import { AUTO_CLOSE_MS, barPercent, batchPosition, itemCounts, shownPercent } from "./progressView";
import { usePublishProgressStore } from "./publishProgressStore";
import { resultsText } from "../results/texts";
import styles from "../results/Results.module.css";

/**
 * The progress of the running publish: drawing, output, percent, log, and Abort or Close. A run
 * that ended in failure or cancellation says so and offers Close; it waits for the user.
 *
 * The dialog's frame reads only what changes a few times a run (shown, ended, cancelling): the
 * figures that change with every frame re-render the body alone, so the draggable frame does
 * not measure its layout again on every frame of a long run.
 */
export function PublishProgressModal() {
  const { lang, handleAbortPublish, handleClosePublishProgress } = useGlobalModal();
  const { t } = useTranslation();
  const shown = usePublishProgressStore((s) => s.showPublishProgress);
  const outcome = usePublishProgressStore((s) => s.progressOutcome);
  const complete = usePublishProgressStore((s) => s.progressOutcome === null && shownPercent(s.progressPercent) >= 100);
  const cancelling = usePublishProgressStore((s) => s.isPublishCancelling);
  const ended = complete || outcome !== null;
  const close = useRef(handleClosePublishProgress);
  close.current = handleClosePublishProgress;

  // The finished dialog closes itself a moment after it reaches 100 %.
  useEffect(() => {
    if (!shown || !complete) return;
    const timer = setTimeout(() => close.current(), AUTO_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [shown, complete]);

  if (!shown) return null;
  const heading =
    outcome === "failed"
      ? t("publishProgress.publishFailed")
      : outcome === "cancelled"
        ? t("publishProgress.publishCancelled")
        : complete
          ? t("publishProgress.complete")
          : t("publishProgress.publishing");
  const icon =
    outcome === "failed" ? (
      <CircleX size={20} className={styles.failedIcon} aria-hidden />
    ) : outcome === "cancelled" ? (
      <Ban size={20} className={styles.warningIcon} aria-hidden />
    ) : complete ? (
      <CircleCheck size={20} className={styles.successIcon} aria-hidden />
    ) : (
      <Printer size={20} aria-hidden />
    );
  return (
    <DialogFrame labelledBy="publish-progress-title" width={560} belowTitleBar dismissible={false} onDismiss={() => {}} draggable>
      <div data-testid="publish-progress" data-outcome={outcome ?? (complete ? "complete" : "running")} hidden />
      <DialogHeader titleId="publish-progress-title" icon={icon} title={heading} />
      <ProgressBody ended={ended} />
      <DialogFooter>
        {ended ? (
          <Button variant="primary" onClick={() => handleClosePublishProgress()}>
            {t("publishProgress.close")}
          </Button>
        ) : (
          <Button variant="dangerLabel" disabled={cancelling} onClick={() => handleAbortPublish()}>
            {cancelling ? resultsText("cancelling", lang) : t("publishProgress.abort")}
          </Button>
        )}
      </DialogFooter>
    </DialogFrame>
  );
}

/** The figures of the run: drawing, output, percent, bar, log and status; re-rendered with each flush. */
function ProgressBody({ ended }: { ended: boolean }) {
  const { activeTab } = useGlobalModal();
  const { t } = useTranslation();
  const s = usePublishProgressStore();
  const percent = shownPercent(s.progressPercent);
  const outcome = s.progressOutcome;
  const counts = itemCounts(s);
  const output = s.activeItem?.outputName || s.currentPublishOutputName;
  return (
    <DialogBody className={styles.progressBody}>
      <div className={styles.progressLine}>
        <span className={styles.progressName} title={s.currentPublishFileName}>
          {s.currentPublishFileName || (outcome ? "" : t("publishProgress.processing"))}
        </span>
        <span className={styles.numeric}>{batchPosition(s)}</span>
      </div>
      <div className={styles.progressLine}>
        {output ? (
          <span className={styles.progressOutput} title={output}>
            {output}
          </span>
        ) : ended ? (
          <span />
        ) : (
          <Spinner size={12} />
        )}
        <span className={styles.numeric} data-testid="publish-progress-percent">
          {percent}%
        </span>
      </div>
      <ProgressRing progress={barPercent(s, activeTab === "model")} size="sm" label={undefined} />
      <ProgressLog lines={s.progressLogs} live={!ended} />
      <p className={styles.progressStatus} aria-live="polite">
        {!outcome && s.activeItem && counts.total > 0
          ? t("publishProgress.processedCount", { current: counts.done, total: counts.total })
          : s.progressStatus}
      </p>
    </DialogBody>
  );
}
