/// <reference lib="dom" />
// The checks that run inside a page, for a screenshot of chromium (through playwright) and of
// the shell's own webview (through WebDriver) alike: each is a plain function that the driver
// sends to the page as its source, so it holds everything it needs.

export interface PageFindings {
  contrast: string[];
  covered: string[];
  overflow: string[];
  ellipsis: string[];
  rawKeys: string[];
}

/** The dotted keys of a message table, the texts a screen must never show raw. */
export function catalogueKeys(tree: unknown, prefix = ""): string[] {
  if (tree === null || typeof tree !== "object") return [prefix];
  return Object.entries(tree as Record<string, unknown>).flatMap(([key, value]) => catalogueKeys(value, prefix ? `${prefix}.${key}` : key));
}

/** Runs in the page: every finding as one line of text. */
export function pageFindings(keys: string[]): PageFindings {
  type Rgba = [number, number, number, number];
  const parse = (value: string): Rgba | null => {
    const m = /rgba?\(([^)]+)\)/.exec(value);
    if (!m) return null;
    const parts = m[1]!.split(/[ ,/]+/).filter(Boolean).map(Number);
    return [parts[0]!, parts[1]!, parts[2]!, parts.length > 3 ? parts[3]! : 1];
  };
  const over = (top: Rgba, under: Rgba): Rgba => {
    const a = top[3] + under[3] * (1 - top[3]);
    if (a === 0) return [0, 0, 0, 0];
    const mix = (i: number) => (top[i]! * top[3] + under[i]! * under[3] * (1 - top[3])) / a;
    return [mix(0), mix(1), mix(2), a];
  };
  const luminance = ([r, g, b]: Rgba) => {
    const lin = (c: number) => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const ratio = (a: Rgba, b: Rgba) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi! + 0.05) / (lo! + 0.05);
  };
  const canvas: Rgba = document.documentElement.classList.contains("dark") ? [18, 18, 18, 1] : [255, 255, 255, 1];
  const viewport = { w: innerWidth, h: innerHeight };
  const inView = (r: DOMRect) => r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && r.left < viewport.w && r.top < viewport.h;
  const exempt = (el: Element) =>
    // Disabled controls, decoration, records dimmed by design: missing ones (with a word saying so) and one being moved.
    !!el.closest(":disabled, [aria-disabled='true'], [aria-hidden='true'], [inert], [data-decorative-animation], [data-missing], [data-moving]");
  const visible = (el: Element) => {
    for (let node: Element | null = el; node; node = node.parentElement) {
      const s = getComputedStyle(node);
      if (s.visibility === "hidden" || s.display === "none" || Number(s.opacity) === 0) return false;
    }
    return true;
  };
  const describe = (el: Element) => {
    const id = el.id ? `#${el.id}` : "";
    const cls = typeof el.className === "string" && el.className ? `.${el.className.split(/\s+/)[0]}` : "";
    return `${el.tagName.toLowerCase()}${id}${cls}`;
  };

  // Contrast: the text colour over the grounds beneath it, nearest first, until an opaque one.
  const contrast = new Set<string>();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent?.trim() ?? "";
    if (!text || !/[\p{L}\p{N}]/u.test(text)) continue;
    const el = node.parentElement;
    if (!el || exempt(el) || !visible(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rect = range.getBoundingClientRect();
    if (!inView(rect)) continue;
    const style = getComputedStyle(el);
    let fg = parse(style.color);
    if (!fg) continue;
    let opacity = 1;
    let ground: Rgba = [0, 0, 0, 0];
    let unknown = false;
    const layers: Rgba[] = [];
    for (let at: Element | null = el; at; at = at.parentElement) {
      const s = getComputedStyle(at);
      opacity *= Number(s.opacity);
      if (s.backgroundImage !== "none") {
        unknown = true;
        break;
      }
      const bg = parse(s.backgroundColor);
      if (bg && bg[3] > 0) {
        layers.push(bg);
        if (bg[3] >= 1) break;
      }
    }
    if (unknown) continue;
    ground = canvas;
    for (const layer of layers.reverse()) ground = over(layer, ground);
    fg = over([fg[0], fg[1], fg[2], fg[3] * opacity], ground);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const value = ratio(fg, ground);
    if (value < (large ? 3 : 4.5) - 0.005) {
      contrast.add(`${describe(el)} "${text.slice(0, 40)}": ${value.toFixed(2)}:1 (${style.color} on rgb(${ground.slice(0, 3).map(Math.round).join(", ")}))`);
    }
  }

  // Fixed layers over headings, toolbar buttons and toasts. Behind an open modal the page is
  // inert and its backdrop covers it on purpose.
  const modal = [...document.querySelectorAll("[aria-modal='true']")].find((m) => visible(m) && inView(m.getBoundingClientRect()));
  const covered = new Set<string>();
  const targets = [...document.querySelectorAll("h1, h2, h3, [role='toolbar'] button, [role='status']")].filter(
    (t) => visible(t) && inView(t.getBoundingClientRect()) && (!modal || modal.contains(t)),
  );
  for (const target of targets) {
    // A heading is read where its text is, not across its whole row.
    const text = document.createRange();
    text.selectNodeContents(target);
    const r = /^H\d$/.test(target.tagName) ? text.getBoundingClientRect() : target.getBoundingClientRect();
    const points = [
      [r.left + r.width / 2, r.top + r.height / 2],
      [r.left + 3, r.top + 3],
      [r.right - 3, r.top + 3],
      [r.left + 3, r.bottom - 3],
      [r.right - 3, r.bottom - 3],
    ];
    for (const [x, y] of points) {
      if (x! < 0 || y! < 0 || x! >= viewport.w || y! >= viewport.h) continue;
      const top = document.elementFromPoint(x!, y!);
      if (!top || target.contains(top) || top.contains(target)) continue;
      let fixed: Element | null = null;
      for (let at: Element | null = top; at; at = at.parentElement) if (getComputedStyle(at).position === "fixed") fixed = at;
      // A toast, a tooltip, or a popover or menu the user opened lies on top by its nature, briefly.
      const transient = "[data-toast-type], [role='tooltip'], [role='dialog']:not([aria-modal='true']), [role='region'], [role='menu'], [role='listbox']";
      if (!fixed || fixed.contains(target) || fixed.matches(transient) || fixed.querySelector(transient)) continue;
      // A layer over the whole window (the start-up overlay, a backdrop) blocks the page on purpose.
      const f = fixed.getBoundingClientRect();
      if (f.width * f.height >= 0.9 * viewport.w * viewport.h) continue;
      covered.add(`${describe(fixed)} covers ${describe(target)} "${(target.textContent ?? "").trim().slice(0, 30)}"`);
      break;
    }
  }
  // Over an open modal's backdrop nothing of the page floats undimmed.
  if (modal) {
    for (const el of document.querySelectorAll("body *")) {
      if (getComputedStyle(el).position !== "fixed" || modal.contains(el) || el.contains(modal) || !visible(el)) continue;
      const r = el.getBoundingClientRect();
      // The dialog's own backdrop spans the window.
      if (!inView(r) || r.width * r.height >= 0.9 * viewport.w * viewport.h) continue;
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (top && el.contains(top) && !el.closest("header, [data-pelvar-drag-region], [role='status'], [role='tooltip']")) {
        covered.add(`${describe(el)} floats over the open dialog's backdrop`);
      }
    }
  }

  const overflow: string[] = [];
  const root = document.scrollingElement ?? document.documentElement;
  if (root.scrollWidth > root.clientWidth + 1) overflow.push(`the document scrolls sideways: ${root.scrollWidth} > ${root.clientWidth}`);

  const ellipsis = new Set<string>();
  for (const el of document.querySelectorAll("body *")) {
    const s = getComputedStyle(el);
    if (s.textOverflow !== "ellipsis" || el.scrollWidth <= el.clientWidth + 1 || !visible(el)) continue;
    if (!inView(el.getBoundingClientRect()) || exempt(el)) continue;
    const full = (el.textContent ?? "").trim();
    const titled = el.closest("[title]")?.getAttribute("title") ?? el.getAttribute("aria-label") ?? "";
    if (full && !titled.includes(full.slice(0, 20))) ellipsis.add(`${describe(el)} "${full.slice(0, 40)}" is cut without its full text as a tooltip`);
  }

  const known = new Set(keys);
  const rawKeys = new Set<string>();
  const texts = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = texts.nextNode(); node; node = texts.nextNode()) {
    const text = node.textContent?.trim() ?? "";
    if (known.has(text) && node.parentElement && visible(node.parentElement)) rawKeys.add(text);
  }
  return { contrast: [...contrast], covered: [...covered], overflow, ellipsis: [...ellipsis], rawKeys: [...rawKeys] };
}

/**
 * Runs in the page: the focused element, named, when its focus shows no ring (no visible outline
 * of at least 2 px and no visible shadow spread of at least 2 px; a soft drop shadow is not a
 * ring), else null.
 */
export function focusedWithoutRing(): string | null {
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body) return null;
  const s = getComputedStyle(el);
  const alphaOf = (colour: string) => {
    if (colour === "transparent") return 0;
    const m = /rgba?\(([^)]+)\)/.exec(colour);
    if (!m) return 1;
    const parts = m[1]!.split(/[ ,/]+/).filter(Boolean);
    return parts.length > 3 ? Number(parts[3]) : 1;
  };
  const outline = s.outlineStyle !== "none" && parseFloat(s.outlineWidth) >= 2 && alphaOf(s.outlineColor) > 0;
  // Computed shadows read "<colour> <x> <y> <blur> <spread> [inset]", layers split by commas outside the colour.
  const layers = s.boxShadow === "none" ? [] : s.boxShadow.split(/,(?![^(]*\))/);
  const shadow = layers.some((layer) => {
    const colour = /rgba?\([^)]*\)/.exec(layer)?.[0] ?? "rgb(0, 0, 0)";
    const lengths = layer.replace(colour, "").match(/-?\d+(\.\d+)?px/g)?.map(parseFloat) ?? [];
    return alphaOf(colour) > 0 && (lengths[3] ?? 0) >= 2;
  });
  if (outline || shadow) return null;
  const name = el.getAttribute("aria-label") ?? el.textContent?.trim().slice(0, 30) ?? "";
  return `${el.tagName.toLowerCase()} "${name}" shows no focus ring`;
}

/**
 * Runs in the page, polled: true once no finite CSS or Web animation runs and every element's
 * opacity and transform (where the animation library writes them inline) is the same as at the
 * last call. Dialogs, popovers, pages and theme changes fade in over a few hundred
 * milliseconds, and on a loaded machine over much longer; a screen judged mid-fade shows low
 * contrast that the user never sees. Endless animations (spinners, a running progress bar)
 * never settle and are left out.
 */
export function screenSettledNow(): boolean {
  const w = window as unknown as { __settledLast?: string };
  const running = document
    .getAnimations()
    .some((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity);
  const look = [...document.querySelectorAll<HTMLElement>("[style]")]
    .map((el) => {
      const s = getComputedStyle(el);
      return `${s.opacity}|${s.transform}`;
    })
    .join(";");
  const same = w.__settledLast === look;
  w.__settledLast = look;
  return !running && same;
}
