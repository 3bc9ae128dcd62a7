// What a screenshot hides, checked on the live page each time a screen is shot: text contrast,
// fixed layers covering what the user reads, horizontal overflow, ellipsised texts without their
// full text, catalogue keys shown raw, and the CJK face of the page title.
import type { Page } from "playwright-core";
import { expect } from "vitest";

import enCommon from "../../frame/messages/en-US/common.json";
import { catalogueKeys, focusedWithoutRing, pageFindings, type PageFindings } from "./pageChecks";

export interface ScreenFindings extends PageFindings {
  faces: string[];
}

const CATALOGUE_KEYS = catalogueKeys(enCommon).filter((key) => key.includes("."));

/** The page title's faces: Han in the locale's CJK face, Latin in a Latin one. */
async function faceFindings(page: Page): Promise<string[]> {
  const lang = await page.evaluate(() => document.documentElement.lang);
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: "h1, [role='dialog'] h2" });
    if (!nodeId) return [];
    const text = await page.evaluate(() => (document.querySelector("h1, [role='dialog'] h2")?.textContent ?? "").trim());
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    const names = fonts.map((f: { familyName: string }) => f.familyName);
    const findings: string[] = [];
    const han = /\p{Script=Han}/u.test(text);
    if (han && lang === "zh-CN" && !names.some((n: string) => /CJK SC/.test(n))) findings.push(`"${text}" in ${names.join(", ")}, not Noto Sans CJK SC`);
    if (han && lang === "zh-TW" && !names.some((n: string) => /CJK TC/.test(n))) findings.push(`"${text}" in ${names.join(", ")}, not Noto Sans CJK TC`);
    if (/[A-Za-z]/.test(text) && names.length > 0 && names.every((n: string) => /CJK/.test(n))) findings.push(`"${text}": Latin in ${names.join(", ")}`);
    return findings;
  } finally {
    await cdp.detach().catch(() => {});
  }
}

export async function screenFindings(page: Page): Promise<ScreenFindings> {
  const inPage = await page.evaluate(pageFindings, CATALOGUE_KEYS);
  return { ...inPage, faces: await faceFindings(page) };
}

export const NO_FINDINGS: ScreenFindings = { contrast: [], covered: [], overflow: [], ellipsis: [], rawKeys: [], faces: [] };

/** Fails the test (softly, so every screen of a run reports) on anything a screen shows wrongly. */
export async function expectScreenPasses(page: Page, screen: string): Promise<void> {
  const findings = await screenFindings(page);
  expect.soft(findings, `the checks of ${screen}`).toEqual(NO_FINDINGS);
}

/**
 * Tabs through a screen from its start and names every focused element that shows no ring: no
 * visible outline of at least 2 px and no visible shadow spread of at least 2 px (a soft drop
 * shadow is not a ring). The keyboard moves focus, so it runs on a screen whose next steps do
 * not depend on where the focus is.
 */
export async function focusRingFindings(page: Page, presses: number): Promise<string[]> {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  const findings = new Set<string>();
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press("Tab");
    const finding = await page.evaluate(focusedWithoutRing);
    if (finding) findings.add(finding);
  }
  return [...findings];
}
