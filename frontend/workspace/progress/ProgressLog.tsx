import { memo, useLayoutEffect, useMemo, useRef } from "react";

import styles from "../results/Results.module.css";

/**
 * Keys that stay with a line while the log grows at its end and drops its oldest lines: the
 * line's text and how many equal lines come before it. A run adds a line or two per frame, so
 * the browser lays out only those, not the whole log again (one text of 200 lines, laid out
 * again per line, was most of a long publish's time in the page).
 */
export function lineKeys(lines: readonly string[]): string[] {
  const seen = new Map<string, number>();
  return lines.map((line) => {
    const n = seen.get(line) ?? 0;
    seen.set(line, n + 1);
    return `${n}\u0000${line}`;
  });
}

/**
 * The running publish's log, kept scrolled to its newest line. It renders again only when
 * its lines change: the dialog around it renders on every change of the run's progress.
 */
export const ProgressLog = memo(function ProgressLog({ lines }: { lines: readonly string[] }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const keys = useMemo(() => lineKeys(lines), [lines]);
  useLayoutEffect(() => {
    const log = ref.current;
    if (log) log.scrollTop = log.scrollHeight;
  }, [lines]);
  return (
    <div ref={ref} className={`${styles.log} ${styles.liveLog}`} role="log" aria-live="polite" data-testid="publish-progress-log">
      {lines.map((line, i) => (
        <div key={keys[i]}>{line}</div>
      ))}
    </div>
  );
});
