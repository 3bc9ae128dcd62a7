// Previews of a typical rule for 1,000 rows (the rules list and editor redraw them on
// every keystroke) beside a bare baseline: the same rows joined by plain concatenation.
//   cd frontend && npx vitest bench --run naming/bench
import { bench, describe } from "vitest";

import { checkNamingBrackets, previewNamingExpression, validateNamingExpression } from "../engine";

const ROWS = 1000;
const pathRule = "[frame.dwgname|upper]/[system.yyyymmdd]";
const fileRule = "[frame.dwgname]-[frame.index]-[Block::TITLE_BLOCK::DRAWING_NO|removeSpaces]-[frame.paper|lower]";
const sample = { dwg: "Ground Floor Plan", no: "A-01", paper: "ISO_A3" };

describe(`preview of a typical rule, ${ROWS} rows`, () => {
  bench("naming engine: check, validate and preview path and file", () => {
    for (let i = 1; i <= ROWS; i += 1) {
      checkNamingBrackets(fileRule);
      validateNamingExpression(pathRule, "en");
      previewNamingExpression(pathRule, "NULL", { totalPages: ROWS, frameIndex: i });
      previewNamingExpression(fileRule, "NULL", { totalPages: ROWS, frameIndex: i });
    }
  });

  bench("baseline: plain concatenation of the same values", () => {
    let out = "";
    for (let i = 1; i <= ROWS; i += 1) {
      out = `${sample.dwg.toUpperCase()}/20260101` + `${sample.dwg}-${String(i).padStart(4, "0")}-${sample.no}-${sample.paper.toLowerCase()}`;
    }
    if (out === "") throw new Error("unreachable");
  });
});
