import { resolve } from "node:path";
import { build, type Rollup } from "vite";

let cached: Promise<string> | null = null;

/** The fake bridge as one classic script, bundled in memory (nothing is written). */
export function fakeBridgeScript(): Promise<string> {
  cached ??= (async () => {
    const result = await build({
      configFile: false,
      logLevel: "silent",
      publicDir: false,
      build: {
        write: false,
        minify: false,
        target: "es2022",
        lib: {
          entry: resolve(__dirname, "..", "..", "test", "fake-bridge", "browserEntry.ts"),
          formats: ["iife"],
          name: "PelvarFakeBridge",
        },
      },
    });
    const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
    const chunk = outputs.flatMap((o) => o.output).find((o) => o.type === "chunk");
    if (!chunk || chunk.type !== "chunk") throw new Error("the fake bridge bundle has no script");
    return chunk.code;
  })();
  return cached;
}
