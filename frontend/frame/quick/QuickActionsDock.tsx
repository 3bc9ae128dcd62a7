import { motion, useMotionValue } from "framer-motion";
import { ChevronDown, ChevronsUp, Clock, Command, Files, Settings, Zap } from "lucide-react";
import { Fragment, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

import { nextFrame } from "../lib/frames";
import { localText } from "../messages/local";
import { useGlobalModal, type GlobalModalValue } from "../mainWindow";
import { ModelPrintIcon, SheetSetPrintIcon } from "../widgets/FileTypeIcons";
import { clampOffsets, dockBounds, type DockBounds } from "./dockPlacement";
import { dockTexts } from "./texts";
import styles from "./QuickActionsDock.module.css";

type DockText = keyof typeof dockTexts;

interface DockItem {
  text: DockText;
  icon: ReactNode;
  run(v: GlobalModalValue): void;
  active?(v: GlobalModalValue): boolean;
  keyHint?: string;
  separatorBefore?: boolean;
}

const ITEMS: readonly DockItem[] = [
  {
    text: "activeDocument",
    icon: <ModelPrintIcon />,
    run: (v) => v.openWorkspaceDestination("model_current"),
    active: (v) => v.activeTab === "model" && v.printMode === "batch",
  },
  {
    text: "multiDrawing",
    icon: <Files size={16} strokeWidth={1.75} aria-hidden />,
    run: (v) => {
      v.setActiveTab("model");
      v.setPrintMode("single");
    },
    active: (v) => v.activeTab === "model" && v.printMode === "single",
  },
  { text: "sheetSet", icon: <SheetSetPrintIcon />, run: (v) => v.setActiveTab("sheetset"), active: (v) => v.activeTab === "sheetset" },
  { text: "history", icon: <Clock size={16} strokeWidth={1.75} aria-hidden />, run: (v) => v.setActiveTab("history"), active: (v) => v.activeTab === "history" },
  { text: "settings", icon: <Settings size={16} strokeWidth={1.75} aria-hidden />, run: (v) => v.setActiveTab("settings"), active: (v) => v.activeTab === "settings" },
  {
    text: "commandPalette",
    icon: <Command size={16} strokeWidth={1.75} aria-hidden />,
    keyHint: "⌘K",
    separatorBefore: true,
    run: (v) => {
      v.setQuickSearchQuery("");
      v.setSelectedQuickIndex(0);
      v.setShowQuickCommandBar(true);
    },
  },
  { text: "collapse", icon: <ChevronsUp size={16} strokeWidth={1.75} aria-hidden />, separatorBefore: true, run: (v) => v.setIsDockCollapsed(true) },
];

const NO_BOUNDS: DockBounds = { left: 0, right: 0, top: 0, bottom: 0 };

function rect(el: Element) {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
}

/** The floating quick-actions dock: a pill that opens to one button per workflow page. */
export function QuickActionsDock() {
  const v = useGlobalModal();
  const lt = (key: DockText) => localText(dockTexts, key, v.lang);
  const dockRef = useRef<HTMLDivElement>(null);
  const x = useMotionValue(0);
  const y = useMotionValue(0);
  const [bounds, setBounds] = useState<DockBounds>(NO_BOUNDS);
  const dragging = useRef(false);
  const windowRef = v.mainWindowRef;

  const measure = useCallback(() => {
    const win = windowRef.current;
    const dock = dockRef.current;
    // Without the main window element the dock keeps its last bounds.
    if (!win || !dock) return;
    const next = dockBounds(rect(win), rect(dock), x.get(), y.get());
    setBounds(next);
    const clamped = clampOffsets(x.get(), y.get(), next);
    x.set(clamped.x);
    y.set(clamped.y);
  }, [windowRef, x, y]);

  useLayoutEffect(() => nextFrame(measure), [measure, v.isDockCollapsed]);

  useEffect(() => {
    const win = windowRef.current;
    const dock = dockRef.current;
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => measure()) : null;
    if (win) observer?.observe(win);
    if (dock) observer?.observe(dock);
    window.addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [measure, windowRef]);

  return (
    <div className={styles.anchor}>
      <motion.div
        ref={dockRef}
        className={styles.dock}
        data-collapsed={v.isDockCollapsed}
        data-no-drag=""
        style={{ x, y }}
        drag
        dragMomentum={false}
        dragElastic={0.05}
        dragConstraints={bounds}
        whileDrag={{ scale: 1.02 }}
        onDragStart={() => {
          dragging.current = true;
        }}
        onDragEnd={() => {
          // The click that ends a drag must not expand the pill.
          setTimeout(() => {
            dragging.current = false;
          }, 0);
          measure();
        }}
      >
        {v.isDockCollapsed ? (
          <button
            type="button"
            className={styles.pill}
            aria-expanded={false}
            onClick={() => {
              if (!dragging.current) v.setIsDockCollapsed(false);
            }}
          >
            <Zap size={14} aria-hidden />
            <span className={styles.pillText}>{lt("quickActions")}</span>
            <ChevronDown size={14} aria-hidden />
          </button>
        ) : (
          <div role="toolbar" aria-label={lt("quickActions")} className={styles.capsule}>
            <span className={styles.label} aria-hidden>
              {lt("dock")}
            </span>
            {ITEMS.map((item) => {
              const active = item.active?.(v) ?? false;
              return (
                <Fragment key={item.text}>
                  {item.separatorBefore && <span className={styles.separator} aria-hidden />}
                  <span className={styles.item}>
                  <button
                    type="button"
                    className={styles.button}
                    aria-label={lt(item.text)}
                    aria-pressed={item.active ? active : undefined}
                    aria-keyshortcuts={item.keyHint ? "Meta+K Control+K" : undefined}
                    data-active={active || undefined}
                    onClick={() => {
                      if (!dragging.current) item.run(v);
                    }}
                  >
                    {item.icon}
                  </button>
                  <span className={styles.tooltip} role="presentation">
                    {lt(item.text)}
                    {item.keyHint && <kbd className={styles.key}>{item.keyHint}</kbd>}
                  </span>
                  </span>
                </Fragment>
              );
            })}
          </div>
        )}
      </motion.div>
    </div>
  );
}
