import { useEffect } from "react";

import { useAppUIStore } from "../frame/appearance/appUIStore";
import { useDocumentLanguage } from "../frame/appearance/useDocumentLanguage";
import { appWindow } from "../frame/bridge/bridge";
import type { BootPreferences } from "../frame/bridge/commands";
import { describeFailure, failureDetailsLine } from "../frame/messages/failures";
import { useTranslation } from "../frame/messages/translate";
import { UpdateConfirmDialog } from "./UpdateConfirmDialog";
import { UpdaterView } from "./UpdaterView";
import { useUpdater } from "./useUpdater";

export interface UpdaterWindowProps {
  initialBootPreferences: BootPreferences;
}

/** The whole content of the "updater" window. */
export function UpdaterWindow({ initialBootPreferences }: UpdaterWindowProps) {
  const { t, locale } = useTranslation();
  const u = useUpdater();

  useEffect(() => {
    useAppUIStore.getState().setLocale(initialBootPreferences.locale);
  }, [initialBootPreferences.locale]);
  useDocumentLanguage(locale);
  const title = t("updater.title");
  useEffect(() => {
    void appWindow.setTitle(title).catch(() => {});
  }, [title]);

  // The shell's failure texts are English: the user reads the catalogue's sentence, the text itself as details.
  const failure = u.error ? describeFailure(u.error, locale) : null;
  const error =
    u.errorKind === "fromDmg" ? t("updater.installFromApplications") : u.errorKind === "cadStillRunning" ? t("updater.cadStillRunning") : failure?.message ?? "";
  const errorDetails = failure && u.errorKind === null ? failureDetailsLine(failure, locale) : "";

  return (
    <>
      <UpdaterView
        summary={u.summary}
        phase={u.phase}
        error={error}
        errorDetails={errorDetails}
        lastCheckedAt={u.lastCheckedAt}
        downloaded={u.downloaded}
        downloadTotal={u.downloadTotal}
        speedMbps={u.speedMbps}
        cancelling={u.cancelling}
        busy={u.busy}
        canDownload={u.canDownload}
        canIgnoreVersion={u.canIgnoreVersion}
        ignoredVersion={u.ignoredVersion}
        onCheck={u.check}
        onDownload={u.download}
        onCancelDownload={u.cancelDownload}
        onInstall={u.openConfirm}
        onToggleIgnoredVersion={u.toggleIgnoredVersion}
      />
      {u.confirmOpen && (
        <UpdateConfirmDialog
          title={t("updater.confirmTitle")}
          description={t("updater.confirmDescription")}
          cancelLabel={t("updater.cancel")}
          confirmLabel={t("updater.confirmInstall")}
          onCancel={u.closeConfirm}
          onConfirm={u.install}
        />
      )}
    </>
  );
}
