import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";

export function artifactsDir(file: string): string {
  const root =
    process.env.PELVAR_TEST_ARTIFACTS_DIR ??
    resolve(__dirname, "..", "..", "..", "build", "test-artifacts", "frontend-browser");
  const dir = join(root, file);
  mkdirSync(dir, { recursive: true });
  return dir;
}

export async function saveScreenshot(page: Page, file: string, name: string): Promise<string> {
  const path = join(artifactsDir(file), `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}
