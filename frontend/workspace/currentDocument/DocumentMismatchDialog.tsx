import { TriangleAlert } from "lucide-react";

import { useGlobalModal } from "../../frame/mainWindow";
import { Button } from "../../frame/widgets/Button";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader } from "../../frame/widgets/DialogFrame";
import { cdText } from "./texts";
import styles from "../results/Results.module.css";

/** The CAD client has another drawing open than the one recognised: nothing is published. */
export function DocumentMismatchDialog() {
  const v = useGlobalModal();
  const mismatch = v.documentMismatch;
  if (!mismatch) return null;
  const lang = v.lang;
  return (
    <DialogFrame labelledBy="document-mismatch-title" describedBy="document-mismatch-text" width={560} belowTitleBar onDismiss={v.closeDocumentMismatch}>
      <DialogHeader titleId="document-mismatch-title" icon={<TriangleAlert size={20} className={styles.warningIcon} aria-hidden />} title={cdText("mismatchTitle", lang)} />
      <DialogBody>
        <p id="document-mismatch-text" className={styles.mismatchText}>
          {cdText("mismatchText", lang)}
        </p>
        <dl className={styles.facts}>
          <div className={styles.fact}>
            <dt>{cdText("recognized", lang)}</dt>
            <dd>{mismatch.extractedName}</dd>
          </div>
          <div className={styles.fact}>
            <dt>{cdText("activeNow", lang)}</dt>
            <dd>{mismatch.activeName}</dd>
          </div>
        </dl>
      </DialogBody>
      <DialogFooter>
        <Button onClick={v.closeDocumentMismatch}>{cdText("close", lang)}</Button>
        <Button variant="primary" busy={v.isRefreshing} disabled={v.isRefreshing} onClick={v.refreshDocumentAfterMismatch}>
          {v.isRefreshing ? cdText("refreshing", lang) : cdText("refresh", lang)}
        </Button>
      </DialogFooter>
    </DialogFrame>
  );
}
