import { Clock, FolderOpen, Plus, X } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";

import { Button, IconButton } from "../widgets/Button";
import { TextField } from "../widgets/fields";
import { printSettingsAutosave, usePrintPreferencesStore } from "../../workspace";
import { pickOutputFolder } from "./folderPicker";
import type { settingsT } from "./settingsTexts";
import styles from "./settingsPages.module.css";

export const SAVE_DIR_TYPING_DELAY_MS = 400;

interface Props {
  t: ReturnType<typeof settingsT>;
  triggerToast(type: string, message: string): void;
  onSaveDirChange(path: string): void;
}

/** The output folder: a typed path, a recent-folder panel and the folder dialog. */
export function OutputFolderField({ t, triggerToast, onSaveDirChange }: Props) {
  const path = usePrintPreferencesStore((s) => s.customOutputPath);
  const history = usePrintPreferencesStore((s) => s.outputPathsHistory);
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const panelId = useId();
  const inputId = useId();

  const setPath = (next: string, delayMs: number) => {
    const store = usePrintPreferencesStore.getState();
    if (next === store.customOutputPath) return;
    store.setCustomOutputPath(next);
    onSaveDirChange(next);
    printSettingsAutosave.enqueue({ saveDir: next }, delayMs);
  };

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (rootRef.current && e.target instanceof Node && !rootRef.current.contains(e.target)) setOpen(false);
    };
    // Escape closes the panel wherever the focus is; a key another handler took stays theirs.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const choose = async () => {
    try {
      const pick = await pickOutputFolder(t("labelOutputPath"));
      if (pick.kind === "cancelled") return;
      setOpen(false);
      if (pick.kind === "native") {
        setPath(pick.path, 0);
      } else {
        setPath(pick.name, 0);
        triggerToast("info", t("pathHistoryBrowserSelected", { path: pick.name }));
      }
    } catch {
      triggerToast("warning", t("pathHistoryPickerFailed"));
    }
  };

  const canAddCurrent = path.trim() !== "" && !history.includes(path.trim());

  return (
    <div ref={rootRef} className={styles.folder}>
      <label htmlFor={inputId} className={styles.label}>
        {t("labelOutputPath")}
      </label>
      <div className={styles.folderRow}>
        <TextField
          id={inputId}
          kind="mono"
          value={path}
          spellCheck={false}
          autoComplete="off"
          aria-expanded={open}
          aria-controls={open ? panelId : undefined}
          onChange={(e) => setPath(e.target.value, SAVE_DIR_TYPING_DELAY_MS)}
          onFocus={() => setOpen(true)}
          onBlur={() => printSettingsAutosave.flush()}
        />
        <IconButton
          label={t("pathHistoryTitle")}
          icon={<Clock size={16} aria-hidden />}
          pressed={open}
          aria-expanded={open}
          onClick={() => setOpen((v) => !v)}
        />
        <Button icon={<FolderOpen size={16} aria-hidden />} onClick={() => void choose()}>
          {t("pathHistorySelectPath")}
        </Button>
      </div>
      {open && (
        <div id={panelId} role="region" aria-label={t("pathHistoryTitle")} className={styles.folderPanel}>
          <div className={styles.folderPanelHeader}>
            <span className={styles.folderPanelTitle}>{t("pathHistoryTitle")}</span>
            {canAddCurrent && (
              <Button
                size="sm"
                variant="ghost"
                icon={<Plus size={14} aria-hidden />}
                onClick={() => {
                  usePrintPreferencesStore.getState().addOutputPathToHistory(path);
                  triggerToast("success", t("pathHistoryAdded"));
                }}
              >
                {t("pathHistoryAddCurrent")}
              </Button>
            )}
          </div>
          {history.length === 0 ? (
            <p className={styles.folderEmpty}>{t("pathHistoryEmpty")}</p>
          ) : (
            <ul className={styles.folderList}>
              {history.map((entry) => (
                <li key={entry} className={styles.folderItem} data-current={entry === path || undefined}>
                  <button
                    type="button"
                    className={styles.folderPick}
                    title={entry}
                    onClick={() => {
                      setPath(entry, 0);
                      setOpen(false);
                    }}
                  >
                    {entry}
                  </button>
                  <IconButton
                    size="sm"
                    label={`${t("btnDelete")}: ${entry}`}
                    icon={<X size={14} aria-hidden />}
                    onClick={() => usePrintPreferencesStore.getState().removeOutputPathFromHistory(entry)}
                  />
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
