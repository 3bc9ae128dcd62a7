import { describe, expect, it } from "vitest";

import {
  choosePaper,
  choosePrinter,
  chooseStyle,
  fetchWithRetry,
  loadPrintSettings,
  PrintResourceError,
  type LoaderField,
  type LoaderRequests,
  type StoreValues,
} from "./printSettingsLoader";
import { mayAdopt } from "./usePrintSettings";

const A3 = { canonicalName: "ISO_A3_(420.00_x_297.00_MM)", localeName: "ISO A3 (420.00 x 297.00 mm)", width: 420, height: 297 };
const A4 = { canonicalName: "ISO_A4_(297.00_x_210.00_MM)", localeName: "ISO A4 (297.00 x 210.00 mm)", width: 297, height: 210 };

describe("choices of the loader", () => {
  it.each([
    { case: "the stored printer, any case", list: ["Plotter.pc3", "dwg to pdf.pc3"], preferred: "PLOTTER.PC3", printer: "Plotter.pc3" },
    { case: "else DWG To PDF.pc3 in any case", list: ["Plotter.pc3", "dwg to pdf.pc3"], preferred: "", printer: "dwg to pdf.pc3" },
    { case: "else the first PDF device", list: ["Plotter.pc3", "Office PDF Writer"], preferred: "Gone.pc3", printer: "Office PDF Writer" },
    { case: "else the first", list: ["Plotter.pc3", "Laser"], preferred: "", printer: "Plotter.pc3" },
    { case: "an empty list", list: [], preferred: "x", printer: "DWG To PDF.pc3" },
  ])("printer: $case", ({ list, preferred, printer }) => {
    expect(choosePrinter(list, preferred)).toBe(printer);
  });

  it.each([
    { case: "the stored style by its file name", list: ["grey.ctb", "monochrome.ctb"], preferred: "C:\\Styles\\GREY.ctb", style: "grey.ctb" },
    { case: "else monochrome.ctb", list: ["grey.ctb", "monochrome.ctb"], preferred: "", style: "monochrome.ctb" },
    { case: "else the first", list: ["grey.ctb"], preferred: "", style: "grey.ctb" },
    { case: "an empty list", list: [], preferred: "", style: "monochrome.ctb" },
  ])("style: $case", ({ list, preferred, style }) => {
    expect(chooseStyle(list, preferred)).toBe(style);
  });

  it.each([
    { case: "the locale name exactly", preferred: A4.localeName, paper: A4.canonicalName },
    { case: "without case", preferred: A4.canonicalName.toLowerCase(), paper: A4.canonicalName },
    { case: "a part of a name, the size code in lower case", preferred: "a4", paper: A4.canonicalName },
    { case: "nothing stored: the first", preferred: "", paper: A3.canonicalName },
    { case: "no match: the first", preferred: "Letter", paper: A3.canonicalName },
  ])("paper: $case", ({ preferred, paper }) => {
    expect(choosePaper([A3, A4], preferred)).toBe(paper);
  });
});

describe("fetch rule", () => {
  const wait = { wait: async () => {} };
  it("a list of only blank and None names fails as empty after one retry", async () => {
    let calls = 0;
    const run = fetchWithRetry("printers", async () => (calls++, ["None", ""]), (l) => l.filter((p) => p !== "None" && p !== "") as string[], wait, new AbortController().signal);
    await expect(run).rejects.toThrow("No usable CAD printers were returned");
    expect(calls).toBe(2);
  });
  it("a failed request twice is a load failure; a retry that works is a success", async () => {
    await expect(fetchWithRetry("styles", async () => { throw new Error("HTTP 504"); }, (l) => l as string[], wait, new AbortController().signal)).rejects.toEqual(
      new PrintResourceError("styles", false),
    );
    let calls = 0;
    const ok = await fetchWithRetry("papers", async () => (calls++ === 0 ? "not a list" : [A3]), (l) => l as typeof A3[], wait, new AbortController().signal);
    expect(ok).toEqual([A3]);
  });
});

function requests(over: Partial<LoaderRequests> = {}): LoaderRequests {
  return {
    getUserPrefs: async () => ({ printer: "Plotter.pc3", paper: A4.localeName, style: "grey.ctb", saveDir: "/stored", outputMode: "merge" }),
    getPrinters: async () => ["DWG To PDF.pc3", "Plotter.pc3"],
    getStyles: async () => ["monochrome.ctb", "grey.ctb"],
    getPaperSizes: async () => [A3, A4],
    wait: async () => {},
    ...over,
  };
}

describe("loading with edits waiting to be saved", () => {
  const store: StoreValues = { printer: "DWG To PDF.pc3", paper: A3.canonicalName, style: "monochrome.ctb", saveDir: "/edited" };
  it.each([
    { case: "nothing edited: the stored preferences", pending: [], expected: { printer: "Plotter.pc3", paper: A4.canonicalName, style: "grey.ctb", saveDir: "/stored", outputMode: "merge" } },
    { case: "an edited printer and folder keep the window's values", pending: ["printer", "saveDir"], expected: { printer: "DWG To PDF.pc3", style: "grey.ctb", saveDir: "/edited" } },
    { case: "an edited paper keeps the window's paper", pending: ["paper"], expected: { printer: "Plotter.pc3", paper: A3.canonicalName } },
    { case: "an edited style keeps the window's style", pending: ["style"], expected: { style: "monochrome.ctb", saveDir: "/stored" } },
  ] as const)("$case", async ({ pending, expected }) => {
    const result = await loadPrintSettings(
      { clientId: "c1", store: () => store, pendingEdit: (f: LoaderField) => (pending as readonly string[]).includes(f), sameConnection: false },
      requests(),
      new AbortController().signal,
    );
    expect(result).toMatchObject(expected);
  });

  it("a printer failing to load ends with its error", async () => {
    const run = loadPrintSettings(
      { clientId: "c1", store: () => store, pendingEdit: () => false, sameConnection: false },
      requests({ getPrinters: async () => [] }),
      new AbortController().signal,
    );
    await expect(run).rejects.toThrow("No usable CAD printers were returned");
  });
});

describe("requests of the loader", () => {
  const store: StoreValues = { printer: "", paper: "", style: "", saveDir: "" };
  const input = { clientId: "c1", store: () => store, pendingEdit: () => false, sameConnection: false };

  it("asks for the preferences, printers and styles together, and for the papers of the printer the preferences choose", async () => {
    const asked: string[] = [];
    let releasePrefs!: () => void;
    const prefsHeld = new Promise<void>((resolve) => (releasePrefs = resolve));
    const run = loadPrintSettings(
      input,
      requests({
        getUserPrefs: async () => (asked.push("prefs"), await prefsHeld, { printer: "Plotter.pc3" }),
        getPrinters: async () => (asked.push("printers"), ["DWG To PDF.pc3", "Plotter.pc3"]),
        getStyles: async () => (asked.push("styles"), ["monochrome.ctb"]),
        getPaperSizes: async (_c, printer) => (asked.push(`papers of ${printer}`), [A3]),
      }),
      new AbortController().signal,
    );
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(asked).toEqual(["prefs", "printers", "styles"]);
    releasePrefs();
    await expect(run).resolves.toMatchObject({ printer: "Plotter.pc3", paper: A3.canonicalName, styleList: ["monochrome.ctb"] });
    expect(asked).toEqual(["prefs", "printers", "styles", "papers of Plotter.pc3"]);
  });

  it("a printer failure is the one reported when the styles fail as well", async () => {
    const run = loadPrintSettings(
      input,
      requests({
        getPrinters: async () => new Promise((resolve) => setTimeout(() => resolve([]), 20)),
        getStyles: async () => {
          throw new Error("HTTP 504");
        },
      }),
      new AbortController().signal,
    );
    await expect(run).rejects.toThrow("No usable CAD printers were returned");
  });
});

describe("adopting a loaded value", () => {
  it.each([
    { case: "clean baseline, clean queue, same revision", baseline: { revision: 3, dirty: false }, dirty: false, revision: 3, adopt: true },
    { case: "the baseline held an edit", baseline: { revision: 3, dirty: true }, dirty: false, revision: 3, adopt: false },
    { case: "the queue holds an edit", baseline: { revision: 3, dirty: false }, dirty: true, revision: 3, adopt: false },
    { case: "an edit came and was saved while loading", baseline: { revision: 3, dirty: false }, dirty: false, revision: 4, adopt: false },
  ])("$case", ({ baseline, dirty, revision, adopt }) => {
    expect(mayAdopt(baseline, dirty, revision)).toBe(adopt);
  });
});
