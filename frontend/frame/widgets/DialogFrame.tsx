import { motion, useDragControls } from "framer-motion";
import {
  createContext,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
  type ReactNode,
} from "react";

import { nextFrame } from "../lib/frames";
import { isTopModalDialog, noDrag, pushModalDialog } from "../lib/windowChrome";
import styles from "./DialogFrame.module.css";

export interface DialogFrameProps {
  /** Id of the element that names the dialog. */
  labelledBy: string;
  describedBy?: string;
  role?: "dialog" | "alertdialog";
  /** Panel width in px (400 confirms, 560, 760 …); the window less 32 px at most. */
  width?: number;
  /** Leaves the 44 px title bar usable above the backdrop. */
  belowTitleBar?: boolean;
  /** Escape and a press on the backdrop; refused (and swallowed) while not dismissible. */
  onDismiss?(): void;
  dismissible?: boolean;
  /** Selector of the element focused first; else the first focusable one, else the panel. */
  initialFocus?: string;
  /** The enter animation: the shared spring from 0.95 and `enterOffset` px lower. */
  animated?: boolean;
  enterOffset?: number;
  /** "top" sets the panel 96 px below the window's top edge (the command bar). */
  placement?: "center" | "top";
  /** The panel can be moved by its header, within the backdrop (animated frames only). */
  draggable?: boolean;
  className?: string;
  children: ReactNode;
}

/** Starts a drag of the panel from a press on its header; null when the frame is fixed. */
const DialogDragContext = createContext<((e: PointerEvent) => void) | null>(null);

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.hasAttribute("inert") && el.getAttribute("aria-hidden") !== "true");
}

/**
 * The modal frame every dialog uses: backdrop, `aria-modal`, a labelled panel, focus moved in
 * on the next frame, kept inside with Tab and handed back to the opener on close.
 */
export function DialogFrame({
  labelledBy,
  describedBy,
  role = "dialog",
  width = 400,
  belowTitleBar = false,
  onDismiss,
  dismissible = true,
  initialFocus,
  animated = true,
  enterOffset = 14,
  placement = "center",
  draggable = false,
  className,
  children,
}: DialogFrameProps) {
  const panelRef = useRef<HTMLDivElement | null>(null);
  const backdropRef = useRef<HTMLDivElement | null>(null);
  const dragControls = useDragControls();
  const startDrag = draggable && animated ? (e: PointerEvent) => dragControls.start(e) : null;
  const token = useRef<symbol | null>(null);

  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const entry = pushModalDialog();
    token.current = entry.token;
    const cancel = nextFrame(() => {
      const panel = panelRef.current;
      if (!panel || panel.contains(document.activeElement)) return;
      const first = (initialFocus && panel.querySelector<HTMLElement>(initialFocus)) || focusables(panel)[0] || panel;
      first.focus();
    });
    return () => {
      cancel();
      entry.release();
      if (opener && opener.isConnected) opener.focus();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the frame takes focus once per opening
  }, []);

  // Focus that lands outside the topmost dialog (a click on the page behind) comes back in.
  useEffect(() => {
    const onFocusIn = (e: FocusEvent) => {
      const panel = panelRef.current;
      if (!panel || !token.current || !isTopModalDialog(token.current)) return;
      const target = e.target as Node | null;
      if (target && !panel.contains(target) && !isInPortalOf(panel, target)) (focusables(panel)[0] ?? panel).focus();
    };
    document.addEventListener("focusin", onFocusIn);
    return () => document.removeEventListener("focusin", onFocusIn);
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.defaultPrevented) return;
    const panel = panelRef.current;
    if (!panel) return;
    if (e.key === "Escape" && onDismiss) {
      e.preventDefault();
      e.stopPropagation();
      if (dismissible) onDismiss();
      return;
    }
    if (e.key !== "Tab") return;
    const items = focusables(panel);
    if (items.length === 0) {
      e.preventDefault();
      panel.focus();
      return;
    }
    const first = items[0]!;
    const last = items[items.length - 1]!;
    const active = document.activeElement;
    if (e.shiftKey && (active === first || active === panel)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && active === last) {
      e.preventDefault();
      first.focus();
    }
  };

  const panelProps = {
    ref: panelRef,
    role,
    "aria-modal": true,
    "aria-labelledby": labelledBy,
    "aria-describedby": describedBy,
    tabIndex: -1,
    className: `${styles.panel} ${className ?? ""}`,
    style: { width: `min(${width}px, calc(100vw - 32px))` },
    onKeyDown,
    onMouseDown: (e: MouseEvent) => e.stopPropagation(),
    onClick: (e: MouseEvent) => e.stopPropagation(),
  } as const;

  return (
    <div
      ref={backdropRef}
      className={styles.backdrop}
      data-below-title-bar={belowTitleBar || undefined}
      data-placement={placement}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && onDismiss && dismissible) onDismiss();
      }}
      {...noDrag}
    >
      {animated ? (
        <motion.div
          {...panelProps}
          initial={{ opacity: 0, scale: 0.95, y: enterOffset }}
          animate={{ opacity: 1, scale: 1, y: 0 }}
          transition={{ type: "spring", stiffness: 500, damping: 36 }}
          {...(startDrag
            ? { drag: true, dragListener: false, dragControls, dragConstraints: backdropRef, dragMomentum: false, dragElastic: 0 }
            : {})}
        >
          <DialogDragContext.Provider value={startDrag}>{children}</DialogDragContext.Provider>
        </motion.div>
      ) : (
        <div {...panelProps}>{children}</div>
      )}
    </div>
  );
}

/** A Select's listbox lives in a portal; it still counts as inside its dialog. */
function isInPortalOf(panel: HTMLElement, node: Node): boolean {
  for (const combo of panel.querySelectorAll("[aria-controls]")) {
    const owned = document.getElementById(combo.getAttribute("aria-controls") ?? "");
    if (owned?.contains(node)) return true;
  }
  return false;
}

/** The 52 px header: an optional leading icon, the title (the dialog's name) and trailing controls. */
export function DialogHeader({ titleId, icon, title, children }: { titleId: string; icon?: ReactNode; title: ReactNode; children?: ReactNode }) {
  const startDrag = useContext(DialogDragContext);
  // Buttons in the header keep their presses; the rest of it is the handle.
  const onPointerDown = startDrag
    ? (e: PointerEvent) => {
        if (e.button === 0 && !(e.target as Element).closest("button, a, input, select, textarea")) startDrag(e);
      }
    : undefined;
  return (
    <div className={styles.header} data-drag-handle={startDrag ? "" : undefined} onPointerDown={onPointerDown}>
      {icon}
      <h2 id={titleId} className={styles.title}>
        {title}
      </h2>
      {children}
    </div>
  );
}

export function DialogBody({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={`${styles.body} ${className ?? ""}`}>{children}</div>;
}

/** The 56 px footer, buttons to the right with the confirming one last. */
export function DialogFooter({ children }: { children: ReactNode }) {
  return <div className={styles.footer}>{children}</div>;
}
