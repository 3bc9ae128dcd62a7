// The rows of one group of the rules library. A library of thousands of rules renders only the
// rows in view (and a few around them) inside the settings page's own scroll area, so that
// scrolling it and expanding a row stay quick; a short list renders every row.
import { measureElement, observeElementRect, useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

import { verticalScrollerOf } from "../../frame/lib/scrollParent";
import type { NamingRule } from "../../workspace";
import styles from "./NamingRulesLibraryPage.module.css";

/** Lists longer than this render only the rows in view. */
export const RENDER_ALL_UP_TO = 60;
const ROW_ESTIMATE_PX = 49;
const OVERSCAN_ROWS = 5;

interface RuleListProps {
  rules: readonly NamingRule[];
  label: string;
  /** Rows whose height differs from a collapsed row's; they are measured again when it changes. */
  expanded: ReadonlySet<string>;
  renderRow(rule: NamingRule, measure?: RowMeasure): ReactNode;
}

/** What a rendered row of a long list hands its element to, so its real height is used. */
export interface RowMeasure {
  index: number;
  ref(element: HTMLElement | null): void;
}

export function RuleList(props: RuleListProps) {
  if (props.rules.length <= RENDER_ALL_UP_TO) {
    return (
      <ul className={styles.rows} role="radiogroup" aria-label={props.label}>
        {props.rules.map((rule) => props.renderRow(rule))}
      </ul>
    );
  }
  return <VirtualRuleList {...props} />;
}

// A scroll area not laid out yet (a page being shown) has no height: until it has one, assume
// it is as tall as the window, so the first rows are there when it appears.
function observeScrollAreaRect(instance: Virtualizer<HTMLElement, Element>, cb: (rect: { width: number; height: number }) => void) {
  return observeElementRect(instance, (rect) => cb(rect.height > 0 ? rect : { width: rect.width, height: window.innerHeight }));
}

// A row not laid out measures nothing: it keeps its estimate rather than counting as empty,
// which would bring every row of the list in at once.
function measureRow(element: Element, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLElement, Element>) {
  const size = measureElement(element, entry, instance);
  return size > 0 ? size : ROW_ESTIMATE_PX;
}

/** The nearest ancestor that scrolls vertically, or the document's scrolling element. */
function scrollParentOf(element: HTMLElement | null): HTMLElement | null {
  return verticalScrollerOf(element) ?? (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

function VirtualRuleList({ rules, label, expanded, renderRow }: RuleListProps) {
  const listRef = useRef<HTMLDivElement | null>(null);
  const [scrollElement, setScrollElement] = useState<HTMLElement | null>(null);
  const [offset, setOffset] = useState(0);

  // Where the list starts inside the scroll area: the page header and the groups above move it.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- measured after every render, since any group above may move the list; the guards stop once nothing moved
  useLayoutEffect(() => {
    const list = listRef.current;
    const parent = scrollElement ?? scrollParentOf(list);
    if (parent !== scrollElement) setScrollElement(parent);
    if (!list || !parent) return;
    const top = list.getBoundingClientRect().top - parent.getBoundingClientRect().top + parent.scrollTop;
    if (Math.abs(top - offset) >= 1) setOffset(top);
  });

  const virtualizer = useVirtualizer({
    count: rules.length,
    getScrollElement: () => scrollElement,
    estimateSize: () => ROW_ESTIMATE_PX,
    getItemKey: (index) => rules[index]?.id ?? index,
    overscan: OVERSCAN_ROWS,
    scrollMargin: offset,
    observeElementRect: observeScrollAreaRect,
    measureElement: measureRow,
    // A scroll renders the rows it brings in with the next frame, not inside the scroll event.
    useFlushSync: false,
  });

  // An expanded or collapsed row changes height: measure the rendered rows again.
  const measured = useRef(expanded);
  useLayoutEffect(() => {
    if (measured.current === expanded) return;
    measured.current = expanded;
    virtualizer.measure();
  }, [expanded, virtualizer]);

  const items = virtualizer.getVirtualItems();
  const first = items[0];
  return (
    <div
      ref={listRef}
      role="radiogroup"
      aria-label={label}
      data-virtual-rows={rules.length}
      style={{ position: "relative", height: virtualizer.getTotalSize() }}
    >
      <ul className={styles.rows} style={{ transform: `translateY(${first ? first.start - virtualizer.options.scrollMargin : 0}px)` }}>
        {items.map((item) => {
          const rule = rules[item.index];
          return rule ? renderRow(rule, { index: item.index, ref: virtualizer.measureElement }) : null;
        })}
      </ul>
    </div>
  );
}
