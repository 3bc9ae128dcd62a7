import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveScreenshot } from "./support/artifacts";
import { launchChromium, type ChromiumSession } from "./support/chromium";
import { startStaticServer, type StaticServer } from "./support/staticServer";

const dist = resolve(__dirname, "..", process.env.PELVAR_FRONTEND_OUT_DIR || "dist");

describe("production build in chromium", () => {
  let server: StaticServer;
  let browser: ChromiumSession;

  beforeAll(async () => {
    server = await startStaticServer(dist);
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it("renders into the root element without page errors", async () => {
    const page = await browser.context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(`${server.origin}/index.html`);
    await page.waitForSelector("#root > *");
    expect(await page.title()).toBe("Draftory Pelvar");
    await saveScreenshot(page, "smoke", "root");
    expect(errors).toEqual([]);
  });
});
