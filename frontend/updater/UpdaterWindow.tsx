import { useEffect } from "react";

import { useAppUIStore } from "../frame/appearance/appUIStore";
import { appWindow } from "../frame/bridge/bridge";
import type { BootPreferences } from "../frame/bridge/commands";
import { useTranslation } from "../frame/messages/translate";
import { UpdateConfirmDialog } from "./UpdateConfirmDialog";
import { UpdaterView } from "./UpdaterView";
import { useUpdater } from "./useUpdater";

export interface UpdaterWindowProps {
  initialBootPreferences: BootPreferences;
}

/** The whole content of the "updater" window. */
export function UpdaterWindow({ initialBootPreferences }: UpdaterWindowProps) {
  const { t } = useTranslation();
  const u = useUpdater();

  useEffect(() => {
    useAppUIStore.getState().setLocale(initialBootPreferences.locale);
  }, [initialBootPreferences.locale]);
  const title = t("updater.title");
  useEffect(() => {
    void appWindow.setTitle(title).catch(() => {});
  }, [title]);

  const error =
    u.errorKind === "fromDmg" ? t("updater.installFromApplications") : u.errorKind === "cadStillRunning" ? t("updater.cadStillRunning") : u.error;

  return (
    <>
      <UpdaterView
        summary={u.summary}
        phase={u.phase}
        error={error}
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
