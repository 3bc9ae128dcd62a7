import { describe, expect, it } from "vitest";

import { dstDisplayName, sheetSetVariablesOf } from "./dstProperties";

const texts = { sheetSetProperty: "Sheet-set property", sheetProperty: "Sheet property" };

describe("sheetSetVariablesOf", () => {
  it("lists the sheet set's properties in file order, then each sheet property once, sorted", () => {
    const vars = sheetSetVariablesOf(
      {
        sheetSetCustomProperties: [{ name: "Project" }, { name: " Client " }, { name: "" }],
        sheetPropertyDefinitions: [{ name: "Zone" }, { name: "Checked" }],
        sheets: [{ customProperties: [{ name: "Zone" }, { name: "Author" }] }, { customProperties: [{ name: "" }] }, {}],
      },
      "/jobs/Tower.dst",
      texts,
      "en-US",
    );
    expect(vars.map((v) => [v.id, v.displayDescription, v.sortOrder])).toEqual([
      ["sheetset::Project", "Sheet-set property", 0],
      ["sheetset::Client", "Sheet-set property", 1],
      ["sheet::Author", "Sheet property", 2],
      ["sheet::Checked", "Sheet property", 3],
      ["sheet::Zone", "Sheet property", 4],
    ]);
    expect(vars[0]).toMatchObject({ categoryIds: ["custom_properties"], insertText: "[sheetset::Project]", sourceName: "/jobs/Tower.dst", runtimeSheetSet: true });
  });

  it("takes nothing from a snapshot without properties", () => expect(sheetSetVariablesOf({}, "/x.dst", texts)).toEqual([]));

  it("names the import by its file name, else the snapshot's name", () => {
    expect([dstDisplayName("C:\\jobs\\Tower.dst", {}), dstDisplayName("", { name: "Tower" })]).toEqual(["Tower.dst", "Tower"]);
  });
});
