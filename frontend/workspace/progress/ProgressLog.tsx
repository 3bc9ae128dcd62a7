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
 * How many of the newest lines the log draws while its run still writes. The log shows about
 * nine lines and is scrolled to the newest one at every change, so the older lines of the
 * 200 it keeps are out of reach until the run ends; drawing them anyway laid out and painted
 * the whole log again at every frame of a long run.
 */
export const LIVE_LINES = 50;

/**
 * The publish's log, kept scrolled to its newest line. While the run writes (`live`) it draws
 * only the newest lines; once the run has ended it draws every line it keeps, scrolled to the
 * end again. It renders again only when its lines or `live` change: the dialog around it
 * renders on every change of the run's progress.
 */
export const ProgressLog = memo(function ProgressLog({ lines, live }: { lines: readonly string[]; live: boolean }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const keys = useMemo(() => lineKeys(lines), [lines]);
  const first = live ? Math.max(0, lines.length - LIVE_LINES) : 0;
  useLayoutEffect(() => {
    const log = ref.current;
    if (log) log.scrollTop = log.scrollHeight;
  }, [lines, live]);
  return (
    <div ref={ref} className={`${styles.log} ${styles.liveLog}`} role="log" aria-live="polite" data-testid="publish-progress-log">
      {lines.slice(first).map((line, i) => (
        <div key={keys[first + i]}>{line}</div>
      ))}
    </div>
  );
});
