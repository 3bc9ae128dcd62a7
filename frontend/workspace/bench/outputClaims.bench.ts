// Output paths claimed across a batch of 300 same-named drawings with 10 frames each (every
// drawing names the same 10 files), beside a bare set taking the same 3000 paths.
//   cd frontend && npx vitest bench --run workspace/bench/outputClaims.bench.ts
import { bench, describe } from "vitest";

import { claimOutputPaths, OutputPathClaims } from "../engine/uniquePaths";

const DRAWINGS = 300;
const FRAMES = 10;
const named = Array.from({ length: FRAMES }, (_, i) => `/out/Plan/Sheet-${String(i + 1).padStart(2, "0")}.pdf`);

describe(`${DRAWINGS} same-named drawings of ${FRAMES} frames`, () => {
  bench("claims across the batch", () => {
    const claims = new OutputPathClaims();
    for (let d = 0; d < DRAWINGS; d += 1) claimOutputPaths(named, claims);
  });

  bench("baseline: a bare set of the same paths", () => {
    const seen = new Set<string>();
    for (let d = 0; d < DRAWINGS; d += 1) for (const path of named) seen.add(`${path.toLowerCase()}#${d}`);
  });
});
