import { memo, useMemo, useLayoutEffect, useRef, useState } from "react";

import styles from "../results/Results.module.css";

/** The lines a log shows, each with a key that stays with it while the log goes on. */
export interface KeyedLines {
  lines: readonly string[];
  keys: readonly number[];
  /** The key the next new line gets. */
  next: number;
}

export const noKeyedLines: KeyedLines = { lines: [], keys: [], next: 0 };

/** Where `lines` picks up what `before` showed: `before` without its first `d` lines starts `lines`. */
function droppedBefore(before: readonly string[], lines: readonly string[]): number | null {
  for (let d = 0; d < before.length; d++) {
    const kept = before.length - d;
    if (kept > lines.length) continue;
    let same = true;
    for (let i = 0; i < kept && same; i++) same = before[d + i] === lines[i];
    if (same) return d;
  }
  return null;
}

/**
 * Keys for the next lines of a log that grows at its end and drops its oldest lines: a line
 * kept from before keeps its key, a new line gets a new one. So the browser lays out only the
 * lines that came (one text of 200 lines, laid out again per line, was most of a long publish's
 * time in the page), and working the keys out costs a comparison per line, not a hash of it.
 */
export function keyLines(before: KeyedLines, lines: readonly string[]): KeyedLines {
  if (lines === before.lines) return before;
  const dropped = droppedBefore(before.lines, lines);
  const kept = dropped === null ? [] : before.keys.slice(dropped);
  let next = before.next;
  const keys = [...kept];
  while (keys.length < lines.length) keys.push(next++);
  return { lines, keys, next };
}

/**
 * The running publish's log, kept scrolled to its newest line. It renders again only when
 * its lines change: the dialog around it renders on every change of the run's progress.
 */
export const ProgressLog = memo(function ProgressLog({ lines }: { lines: readonly string[] }) {
  const ref = useRef<HTMLDivElement | null>(null);
  // The keys of the last lines shown, kept from render to render; a render thrown away only
  // moves them on, and a line keeps its key whichever render gave it.
  const [shown] = useState<{ current: KeyedLines }>(() => ({ current: noKeyedLines }));
  const keyed = useMemo(() => (shown.current = keyLines(shown.current, lines)), [shown, lines]);
  useLayoutEffect(() => {
    const log = ref.current;
    if (log) log.scrollTop = log.scrollHeight;
  }, [lines]);
  return (
    <div ref={ref} className={`${styles.log} ${styles.liveLog}`} role="log" aria-live="polite" data-testid="publish-progress-log">
      {lines.map((line, i) => (
        <div key={keyed.keys[i]}>{line}</div>
      ))}
    </div>
  );
});
