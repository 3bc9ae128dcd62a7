import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { launchChromium, type ChromiumSession } from "./support/chromium";
import { focusRingFindings } from "./support/visualChecks";

// The focus-ring check on controls made for it: it must name every control whose focus shows
// nothing a user can see, and none whose ring is real.
const CONTROLS: Array<{ name: string; focusStyle: string; ring: boolean }> = [
  { name: "no ring", focusStyle: "outline: none", ring: false },
  { name: "outline ring", focusStyle: "outline: 2px solid rgb(0, 102, 204); outline-offset: 2px", ring: true },
  { name: "shadow ring", focusStyle: "outline: none; box-shadow: 0 0 0 2px rgb(0, 102, 204)", ring: true },
  { name: "ring beside a drop shadow", focusStyle: "outline: none; box-shadow: 0 1px 2px rgba(0, 0, 0, 0.2), 0 0 0 3px rgb(0, 102, 204)", ring: true },
  { name: "hairline outline", focusStyle: "outline: 1px solid rgb(0, 102, 204)", ring: false },
  { name: "transparent outline", focusStyle: "outline: 2px solid transparent", ring: false },
  { name: "drop shadow only", focusStyle: "outline: none; box-shadow: 0 1px 2px rgba(0, 0, 0, 0.2)", ring: false },
  { name: "transparent shadow ring", focusStyle: "outline: none; box-shadow: 0 0 0 2px rgba(0, 0, 0, 0)", ring: false },
];

function fixture(): string {
  const rules = CONTROLS.map((c, i) => `#c${i}:focus { ${c.focusStyle} }`).join("\n");
  const buttons = CONTROLS.map((c, i) => `<button id="c${i}" aria-label="${c.name}">${c.name}</button>`).join("\n");
  return `<!doctype html><html><head><style>button { border: 1px solid #888; margin: 8px; }\n${rules}</style></head><body>${buttons}</body></html>`;
}

describe("focus-ring check", () => {
  let session: ChromiumSession;
  let page: Page;
  beforeAll(async () => {
    session = await launchChromium();
    page = await session.context.newPage();
  });
  afterAll(async () => {
    await session?.close();
  });

  it("names exactly the controls whose focus shows no visible ring", async () => {
    await page.setContent(fixture());
    const findings = await focusRingFindings(page, CONTROLS.length);
    const expected = CONTROLS.filter((c) => !c.ring).map((c) => `button "${c.name}" shows no focus ring`);
    expect(findings.sort()).toEqual(expected.sort());
  });
});
