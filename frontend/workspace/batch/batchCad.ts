// The CAD client's actions a batch takes, through the Plot service.
import { analyzeFrames, closeDwg, extractFrames, fixMissingFonts, matchPapers, openDwg } from "../../plot/requests";
import type { BatchCad } from "./batchParts";

export function batchCadFor(clientId: string): BatchCad {
  return {
    openDwg: (path) => openDwg(clientId, path),
    fixMissingFonts: () => fixMissingFonts(clientId),
    extract: () => extractFrames(clientId),
    closeDwg: () => closeDwg(clientId),
    analyzeFrames: (raw) => analyzeFrames(raw),
    matchPapers: (papers, frames, printer) => matchPapers([...papers], [...frames], printer),
  };
}
