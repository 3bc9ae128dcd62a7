import type { MouseEvent, ReactNode } from "react";

import { appWindow } from "../bridge/bridge";
import { appIconUrl } from "../assets/appIcon";
import { deepDragRegion, dragRegion, isChromeInteractive } from "../lib/windowChrome";
import { useTranslation } from "../messages/translate";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import { clientIdentityLabel } from "./clientLabels";
import type { WindowStyle } from "./useWindowControls";
import { WindowControls } from "./WindowControls";
import styles from "./TitleBar.module.css";

export const PRODUCT_NAME = "Draftory Pelvar";

export interface TitleBarTexts {
  close?: string;
  minimize?: string;
  maximize?: string;
  restore?: string;
  pin?: string;
  unpin?: string;
}

export interface TitleBarProps {
  windowStyle: WindowStyle;
  left?: ReactNode;
  center?: ReactNode;
  right?: ReactNode;
  isPinned?: boolean;
  showClientIdentity?: boolean;
  isMaximized?: boolean;
  i18n?: TitleBarTexts;
  onClose?(): void;
  onMinimize?(): void;
  onMaximize?(): void;
  onTogglePin?(): void;
  onDoubleClick?(): void;
  className?: string;
}

/** "CAD: …" with the selected client, or why there is none. */
function useIdentityText(): string {
  const { t } = useTranslation();
  const snapshot = usePlotRuntimeStore((s) => s.selectedClientSnapshot);
  const online = usePlotRuntimeStore((s) => s.phase === "online");
  if (snapshot) return clientIdentityLabel(snapshot);
  return `CAD: ${t(online ? "runtime.cadNotSelected" : "runtime.plotOffline")}`;
}

function IdentityPill({ text }: { text: string | null }) {
  // Green only while the service runs and the chosen client (if any) is connected.
  const online = usePlotRuntimeStore((s) => s.phase === "online" && (s.selectedClientSnapshot?.connected ?? true));
  return (
    <div className={styles.pill} data-online={online} {...deepDragRegion}>
      <span className={styles.onlineDot} data-decorative-animation="" aria-hidden />
      {text !== null && (
        <span className={styles.identity} title={text}>
          {text}
        </span>
      )}
    </div>
  );
}

function Brand() {
  return (
    <span className={styles.brand}>
      <img className={styles.icon} src={appIconUrl} alt="" aria-hidden />
      <span className={styles.name}>{PRODUCT_NAME}</span>
    </span>
  );
}

/**
 * The window's title bar in its two shapes: "mac" leaves the native buttons their inset
 * and drags through the layer's marker; "win" draws its own controls and starts drags
 * from its own press handler.
 */
export function TitleBar(props: TitleBarProps) {
  const { windowStyle, left, center, right, showClientIdentity = true, className } = props;
  const identity = useIdentityText();
  const text = showClientIdentity ? identity : null;

  if (windowStyle === "mac") {
    return (
      <header className={`${styles.bar} ${styles.mac} ${className ?? ""}`} data-window-style="mac" {...dragRegion}>
        {left ?? (
          <>
            <IdentityPill text={text} />
            <div className={styles.macCenter}>
              <Brand />
            </div>
          </>
        )}
        {right !== undefined && <div className={styles.right}>{right}</div>}
      </header>
    );
  }

  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || e.detail !== 1 || isChromeInteractive(e.target)) return;
    void appWindow.startDragging().catch(() => {});
  };
  const onDoubleClick = (e: MouseEvent) => {
    if (isChromeInteractive(e.target)) return;
    props.onDoubleClick?.();
  };
  const showControls = props.onClose !== undefined && props.onMinimize !== undefined && props.onMaximize !== undefined;
  const i18n = props.i18n ?? {};
  return (
    <header
      className={`${styles.bar} ${styles.win} ${className ?? ""}`}
      data-window-style="win"
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
    >
      <div className={styles.left}>
        {left ?? (
          <>
            <Brand />
            {text !== null && <IdentityPill text={text} />}
          </>
        )}
      </div>
      {center !== undefined && <div className={styles.winCenter}>{center}</div>}
      <div className={styles.right}>
        {right}
        {showControls && (
          <WindowControls
            size="lg"
            closeTitle={i18n.close}
            minimizeTitle={i18n.minimize}
            maximizeTitle={i18n.maximize}
            restoreTitle={i18n.restore}
            pinTitle={i18n.pin}
            unpinTitle={i18n.unpin}
            isPinned={props.isPinned ?? false}
            isMaximized={props.isMaximized ?? false}
            onPin={props.onTogglePin ?? (() => {})}
            onMinimize={props.onMinimize}
            onMaximize={props.onMaximize}
            onClose={props.onClose}
          />
        )}
      </div>
    </header>
  );
}
