import { CircleQuestionMark, History, LayoutDashboard, Settings, User } from "lucide-react";
import type { MouseEvent, ReactNode } from "react";

import { appIconUrl } from "../assets/appIcon";
import { useTranslation } from "../messages/translate";
import { mainI18n } from "../messages/registry";
import { shortLanguageCode } from "../messages/locale";
import { ModelPrintIcon, SheetSetPrintIcon } from "../widgets/FileTypeIcons";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import type { NotificationPopoverProps } from "../../support";
import type { MainWindowState } from "../../workspace";
import type { MainTab } from "../routeTable";
import { CadBridgePopover } from "./CadBridgePopover";
import { clientDisplayName } from "./clientLabels";
import { useSidebarDock } from "./sidebarDockContext";
import styles from "./SidebarDock.module.css";

function accountStatus(user: NonNullable<MainWindowState["currentUser"]>): "verified" | "verifying" | string {
  return user.verificationStatus ?? (user.verified ? "verified" : "verifying");
}

function DockButton({
  label,
  active,
  onClick,
  children,
  stopClicks = false,
  className,
  tab,
}: {
  /** The page an entry opens, as a data attribute. */
  tab?: string;
  label: string;
  active?: boolean;
  onClick(): void;
  children: ReactNode;
  stopClicks?: boolean;
  className?: string;
}) {
  return (
    <button
      type="button"
      className={`${styles.entry} ${className ?? ""}`}
      aria-label={label}
      title={label}
      aria-current={active ? "page" : undefined}
      data-active={active || undefined}
      data-tab={tab}
      onClick={(e: MouseEvent) => {
        if (stopClicks) e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

export interface SidebarDockProps {
  /** The account popover beside the account button. */
  userPopover: ReactNode;
  /** The notification button with its popover, wired to the dock's open state. */
  renderNotifications(props: NotificationPopoverProps): ReactNode;
}

/**
 * The 68 px sidebar: account, the five pages, and the status buttons with their popovers. The
 * popovers of other areas come from the layer that mounts the dock, so the chrome imports none of
 * their components.
 */
export function SidebarDock({ userPopover, renderNotifications }: SidebarDockProps) {
  const s = useSidebarDock();
  const { t, locale } = useTranslation();
  const legacy = mainI18n[shortLanguageCode(locale)];
  const snapshot = usePlotRuntimeStore((st) => st.selectedClientSnapshot);
  const user = s.currentUser;

  const onlyOpen = (open: "user" | "notification" | "help" | "cad", next: boolean) => {
    s.setShowUserPopover(open === "user" ? next : false);
    s.setShowNotificationPopover(open === "notification" ? next : false);
    s.setShowHelpPopover(open === "help" ? next : false);
    s.setShowCadPopover(open === "cad" ? next : false);
  };

  // Opening the account popover asks the shell again, so it never shows a stale "Online".
  const openAccount = () => {
    const next = !s.showUserPopover;
    onlyOpen("user", next);
    if (next && user) s.refreshAccount().catch(() => {});
  };

  const statusKey = user ? accountStatus(user) : "";
  const accountLabel = user
    ? `${legacy.userLoggedIn}: ${user.email} · ${t(statusKey === "verified" ? "sidebarUi.accountOnline" : statusKey === "verifying" ? "sidebarUi.accountVerifying" : "sidebarUi.accountOffline")}`
    : legacy.userPromptLogin;

  const pages: Array<{ tab: MainTab; label: string; icon: ReactNode }> = [
    { tab: "console", label: t("clientConsole.title"), icon: <LayoutDashboard size={20} strokeWidth={1.75} aria-hidden /> },
    { tab: "model", label: legacy.hintModel, icon: <ModelPrintIcon size={20} /> },
    { tab: "sheetset", label: legacy.hintSheetSet, icon: <SheetSetPrintIcon size={20} /> },
    { tab: "history", label: legacy.hintHistory, icon: <History size={20} strokeWidth={1.75} aria-hidden /> },
    { tab: "settings", label: legacy.hintSettings, icon: <Settings size={20} strokeWidth={1.75} aria-hidden /> },
  ];

  const cadConnected = snapshot?.connected === true;
  const cadLabel = `${snapshot ? `${clientDisplayName(snapshot)} · PID ${snapshot.processId}` : t("runtime.cadNotSelected")} • ${t(cadConnected ? "runtime.connected" : "runtime.disconnected")}`;

  return (
    <nav id="sidebar-dock" className={styles.dock} aria-label="Draftory Pelvar">
      <DockButton label={accountLabel} stopClicks onClick={openAccount} className={styles.account}>
        {user ? (
          <span className={styles.avatar}>
            {(user.name || user.email || "?").charAt(0).toUpperCase()}
            <span className={styles.avatarDot} data-status={statusKey} aria-hidden />
          </span>
        ) : (
          <User size={20} strokeWidth={1.75} aria-hidden />
        )}
      </DockButton>
      {userPopover}
      <span className={styles.rule} aria-hidden />
      <div className={styles.pages}>
        {pages.map((p) => (
          <DockButton key={p.tab} tab={p.tab} label={p.label} active={s.activeTab === p.tab} onClick={() => s.switchMainRoute(p.tab)}>
            {p.icon}
          </DockButton>
        ))}
      </div>
      <div className={styles.bottom}>
        {renderNotifications({
          account: user?.verified ? user.email : null,
          open: s.showNotificationPopover,
          setOpen: (next) => onlyOpen("notification", next),
          onOpen: () => onlyOpen("notification", s.showNotificationPopover),
          onSignIn: () => {
            s.setShowNotificationPopover(false);
            s.setShowLoginBlocker(true);
          },
        })}
        <DockButton label={t("sidebarUi.helpFeedback")} stopClicks onClick={() => onlyOpen("help", !s.showHelpPopover)}>
          <CircleQuestionMark size={20} strokeWidth={1.75} aria-hidden />
        </DockButton>
        <div className={styles.cadGroup}>
          <DockButton label={cadLabel} stopClicks active={s.showCadPopover} onClick={() => onlyOpen("cad", !s.showCadPopover)}>
            <span className={styles.plug}>
              <PlugGlyph />
              <span className={styles.cadDot} data-connected={cadConnected || undefined} data-decorative-animation={cadConnected ? "" : undefined} aria-hidden />
            </span>
          </DockButton>
          <CadBridgePopover open={s.showCadPopover} onClose={() => s.setShowCadPopover(false)} triggerToast={s.triggerToast} />
        </div>
        <DockButton label={legacy.aboutTitle} onClick={() => s.setShowAboutModal(true)}>
          <img className={styles.appIcon} src={appIconUrl} alt="" aria-hidden />
        </DockButton>
      </div>
    </nav>
  );
}

function PlugGlyph() {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.75" strokeLinecap="round" strokeLinejoin="round" aria-hidden>
      <path d="M12 22v-5 M9 8V2 M15 8V2 M18 8v5a4 4 0 0 1-4 4h-4a4 4 0 0 1-4-4V8z" />
    </svg>
  );
}
