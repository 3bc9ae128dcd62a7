import type { Page } from "playwright-core";
import { expect } from "vitest";

import type { Theme } from "./fixture";
import type { StackWorld } from "./stackWorld";

/** Opens the main window on the multi-drawing page of the world's CAD client. */
export async function openBatchPage(world: StackWorld, locale = "en-US", theme: Theme = "light"): Promise<Page> {
  const page = await world.openClient({ locale, theme, destination: "model_batch" });
  await page.locator("#batch-page-title").waitFor();
  return page;
}

/** Queues the paths through the desktop file dialog, as "Add Files" does. */
export async function queueDrawings(page: Page, paths: string[]): Promise<void> {
  await page.evaluate((p) => (window as any).__PELVAR_FAKE__.handle("plugin:dialog|open", p), paths);
  await page.locator('[aria-haspopup="menu"]').first().click();
  await page.locator('[role="menuitem"]').first().click();
  await expect.poll(() => page.locator("tbody tr").count()).toBe(paths.length);
}
