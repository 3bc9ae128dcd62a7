import { FileStack } from "lucide-react";

import { useGlobalModal } from "../../frame/mainWindow";
import { ProgressRing, clampProgress } from "../../frame/widgets/ProgressRing";
import { sheetSetText } from "./texts";
import styles from "./DstImportOverlay.module.css";

/** Items counted as detected so far: the share of the progress, never above the total. */
export function detectedItems(progress: number, totalItems: number): number {
  return Math.min(totalItems, Math.round((clampProgress(progress) / 100) * totalItems));
}

/** Shown on the sheet-set page while a source is read: its name, the count so far and the phase. */
export function DstImportOverlay() {
  const { dstImporting, lang, activeTab } = useGlobalModal();
  if (activeTab !== "sheetset" || !dstImporting?.active) return null;
  const { name, phase, progress, totalItems } = dstImporting;
  return (
    <div className={styles.layer} data-testid="dst-import-overlay">
      <div className={styles.panel} role="status" aria-live="polite" aria-labelledby="dst-import-title">
        <div className={styles.head}>
          <span className={styles.icon}><FileStack size={20} aria-hidden /></span>
          <div className={styles.headText}>
            <h2 id="dst-import-title" className={styles.title}>{sheetSetText("parsingTitle", lang)}</h2>
            <span className={styles.name} title={name}>{name}</span>
          </div>
        </div>
        <div className={styles.count}>
          <span>{sheetSetText("detectedItems", lang)}</span>
          <span className={styles.figures}>{`${detectedItems(progress, totalItems)}/${totalItems}`}</span>
          <span>{sheetSetText("sheetsUnit", lang)}</span>
        </div>
        <ProgressRing progress={progress} size="md" label={sheetSetText("indexingProgress", lang)} showText />
        <p className={styles.phase}>{phase}</p>
      </div>
    </div>
  );
}
