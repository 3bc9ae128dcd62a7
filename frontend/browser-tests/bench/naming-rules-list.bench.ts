// The naming rules library with 2,000 rules of the user's own (plus the built-ins), measured
// in chromium on the real stack: a scroll by one page (as Page Down or a flick of the wheel
// does) and the expansion of a row, each timed from the change to the second animation frame
// after it (the frame that shows it), beside the bare baseline measured in the same page: the
// same two changes on a static list of 2,000 plain rows of the same height in a scroll area
// of the same size.
// Writes its figures to PELVAR_RULES_BENCH_OUT (JSON) for scripts/bench.
//   npx vitest run --config vitest.road-bench.config.ts bench/naming-rules-list
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startCadHost, type CadHost } from "../support/cadHost";
import { startFixture, type BrowserFixture } from "../support/fixture";
import { reportFigures, round1 } from "./figures";

const OWN_RULES = 2000;
const PER_FILE = 1000; // what one rules file may hold
const SAMPLES = 21;

interface Exported {
  format: string;
  version: number;
  rules: Array<Record<string, unknown>>;
}

// Runs in the page: median milliseconds of scrolls and of row expansions, on the library and on
// the bare list, each to the second animation frame after the change.
async function measureInPage(samples: number) {
  const frames = () => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
  const scrollParent = (el: Element) => {
    for (let n = el.parentElement; n; n = n.parentElement) if (/(auto|scroll)/.test(getComputedStyle(n).overflowY)) return n;
    throw new Error("the rules list has no scroll area");
  };
  const list = document.querySelector("[data-virtual-rows]")!;
  const scroller = scrollParent(list);

  const timeScrolls = async (area: Element, height: number) => {
    const times: number[] = [];
    area.scrollTop = height / 3;
    await frames();
    for (let i = 0; i < samples; i++) {
      const t0 = performance.now();
      area.scrollTop += area.clientHeight;
      await frames();
      times.push(performance.now() - t0);
    }
    return median(times);
  };
  const timeToggles = async (toggle: () => HTMLElement, expanded: () => boolean) => {
    const times: number[] = [];
    for (let i = 0; i < samples; i++) {
      const want = !expanded();
      const t0 = performance.now();
      toggle().click();
      while (expanded() !== want) await new Promise((r) => setTimeout(r, 0));
      await frames();
      times.push(performance.now() - t0);
    }
    return median(times);
  };

  const listHeight = list.getBoundingClientRect().height;
  const scrollMs = await timeScrolls(scroller, listHeight);
  scroller.scrollTop = listHeight / 2;
  await frames();
  const rowId = document.querySelector("[data-virtual-rows] [data-rule-id]")!.getAttribute("data-rule-id")!;
  const expandButton = () => document.querySelector<HTMLElement>(`[data-rule-id="${rowId}"] button[aria-expanded]`)!;
  const expandMs = await timeToggles(expandButton, () => expandButton().getAttribute("aria-expanded") === "true");

  // The bare list: static rows of the same height in a scroll area of the same size.
  const rowHeight = (document.querySelector("[data-virtual-rows] [data-rule-id]") as HTMLElement).offsetHeight;
  const bare = document.createElement("div");
  const box = scroller.getBoundingClientRect();
  Object.assign(bare.style, { position: "fixed", left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px`, overflowY: "auto", background: "white", zIndex: "9999" });
  const ul = document.createElement("ul");
  for (let i = 0; i < 2000; i++) {
    const li = document.createElement("li");
    li.style.height = `${rowHeight}px`;
    li.textContent = `Rule ${i}`;
    const button = document.createElement("button");
    button.setAttribute("aria-expanded", "false");
    button.onclick = () => {
      const open = button.getAttribute("aria-expanded") === "true";
      button.setAttribute("aria-expanded", String(!open));
      if (open) li.lastElementChild?.remove();
      else li.append(Object.assign(document.createElement("code"), { textContent: "[frame.dwgname]-[frame.index].pdf" }));
      li.style.height = open ? `${rowHeight}px` : "auto";
    };
    li.prepend(button);
    ul.append(li);
  }
  bare.append(ul);
  document.body.append(bare);
  const bareScrollMs = await timeScrolls(bare, ul.getBoundingClientRect().height);
  const bareButton = () => ul.children[1000]!.querySelector("button")!;
  bare.scrollTop = (ul.children[1000] as HTMLElement).offsetTop;
  const bareExpandMs = await timeToggles(bareButton, () => bareButton().getAttribute("aria-expanded") === "true");
  bare.remove();
  return { scrollMs, expandMs, bareScrollMs, bareExpandMs, rendered: document.querySelectorAll("[data-rule-id]").length };
}

describe("naming rules library", () => {
  let fx: BrowserFixture;
  let cad: CadHost | undefined;
  const figures: Record<string, number>[] = [];

  beforeAll(async () => {
    fx = await startFixture("naming-rules-list-bench");
  });
  afterAll(async () => {
    reportFigures("PELVAR_RULES_BENCH_OUT", figures);
    if (cad) await cad.stop();
    await fx?.teardown(false);
  });

  it(`${OWN_RULES} rules: scroll and expand a row`, async () => {
    const exported = (await (await fx.plot!.request("GET", "/api/templates/export")).json()) as Exported;
    const model = exported.rules.find((r) => r.publishTarget === "model")!;
    for (let file = 0; file < OWN_RULES / PER_FILE; file++) {
      const rules = Array.from({ length: PER_FILE }, (_, i) => ({ ...model, name: `Delivery rule ${file * PER_FILE + i + 1}` }));
      const reply = await fx.plot!.request("POST", "/api/templates/import?locale=en-US", { ...exported, rules });
      expect(reply.ok, await reply.text()).toBe(true);
    }
    cad = startCadHost(fx.plot!, ["titleblock.dwg"]);
    const client = await cad.waitForReadyClient(30_000);

    const { page } = await fx.openPage("main");
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.locator("#startup-overlay").waitFor({ state: "detached" });
    await page.locator(`[data-client-id="${client.clientId}"][data-document-ready="true"]`).click();
    await page.locator('[data-view="main"]').waitFor();
    await page.locator('#sidebar-dock button[data-tab="settings"]').click();
    await page.locator('[data-settings-page="print"]').waitFor();
    await page.getByRole("tab").nth(1).click();
    await page.locator("[data-virtual-rows] [data-rule-id]").first().waitFor();

    const m = await page.evaluate(measureInPage, SAMPLES);
    figures.push({
      rules: OWN_RULES,
      renderedRows: m.rendered,
      scrollMs: round1(m.scrollMs),
      bareScrollMs: round1(m.bareScrollMs),
      expandMs: round1(m.expandMs),
      bareExpandMs: round1(m.bareExpandMs),
    });
    await page.close();
  }, 600_000);
});
