import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

export function saveArtifact(file: string, name: string, bytes: Buffer | string): string {
  const root =
    process.env.PELVAR_TEST_ARTIFACTS_DIR ?? resolve(__dirname, "..", "..", "..", "build", "test-artifacts", "e2e");
  const dir = join(root, file);
  mkdirSync(dir, { recursive: true });
  const path = join(dir, name);
  writeFileSync(path, bytes);
  return path;
}
