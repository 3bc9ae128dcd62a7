import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type PointerEvent,
} from "react";
import { createPortal } from "react-dom";

import { placeTooltip } from "./tooltipPlacement";
import styles from "./TourTooltip.module.css";

export interface TooltipContent {
  title: string;
  description?: string;
  steps?: readonly string[];
  id?: string;
}

export interface TooltipRecord extends TooltipContent {
  x: number;
  y: number;
}

/** The explanation bubble; invisible until placed, never taking pointer events. */
export function TourTooltip({ title, description, steps, x, y, id }: TooltipRecord) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const stepsKey = steps?.join("\n") ?? "";

  const place = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(placeTooltip({ x, y }, { width: r.width, height: r.height }, { width: window.innerWidth, height: window.innerHeight }));
  }, [x, y]);

  useLayoutEffect(place, [place, title, description, stepsKey]);
  useEffect(() => {
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [place]);

  return createPortal(
    <div
      ref={ref}
      id={id}
      role="tooltip"
      className={styles.bubble}
      style={pos ? { left: pos.left, top: pos.top } : { left: 0, top: 0, visibility: "hidden" }}
    >
      <div className={styles.title}>{title}</div>
      {description && <div className={styles.description}>{description}</div>}
      {steps && steps.length > 0 && (
        <ol className={styles.steps}>
          {steps.map((s, i) => (
            <li key={i}>{s}</li>
          ))}
        </ol>
      )}
    </div>,
    document.body,
  );
}

export interface TourTooltipHandlers {
  onPointerEnter(e: PointerEvent): void;
  onPointerMove(e: PointerEvent): void;
  onPointerLeave(): void;
  onFocus(e: FocusEvent): void;
  onBlur(): void;
}

/** A pointer-following tooltip for one explained element at a time. */
export function useTourTooltip(disabled = false): {
  tooltip: TooltipRecord | null;
  clearTooltip(): void;
  handlers(content: TooltipContent): TourTooltipHandlers;
} {
  const [tooltip, setTooltip] = useState<TooltipRecord | null>(null);
  const clearTooltip = useCallback(() => setTooltip(null), []);

  useEffect(() => {
    if (disabled) setTooltip(null);
  }, [disabled]);

  const handlers = useCallback(
    (content: TooltipContent): TourTooltipHandlers => ({
      onPointerEnter: (e) => {
        if (!disabled) setTooltip({ ...content, x: e.clientX, y: e.clientY });
      },
      onPointerMove: (e) => {
        if (!disabled) setTooltip((t) => (t ? { ...content, x: e.clientX, y: e.clientY } : t));
      },
      onPointerLeave: () => setTooltip(null),
      onFocus: (e) => {
        if (disabled) return;
        const r = e.currentTarget.getBoundingClientRect();
        setTooltip({ ...content, x: r.left, y: r.bottom });
      },
      onBlur: () => setTooltip(null),
    }),
    [disabled],
  );

  return { tooltip, clearTooltip, handlers };
}
