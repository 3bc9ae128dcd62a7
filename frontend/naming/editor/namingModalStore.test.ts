import { describe, expect, it } from "vitest";

import { initialNamingModalFields, useNamingModalStore } from "./namingModalStore";

describe("naming editor store", () => {
  it("starts closed on the single tab with the NULL fallback", () => {
    expect(useNamingModalStore.getState()).toMatchObject(initialNamingModalFields());
    expect(initialNamingModalFields()).toMatchObject({
      showNamingConfigModal: false,
      rulePublishTarget: "model",
      ruleFallback: "NULL",
      activeModalTab: "single",
      activeVariableTab: "system",
      showVariableSelector: false,
    });
  });

  it.each([
    { case: "close", shut: () => useNamingModalStore.getState().close() },
    { case: "hiding the dialog", shut: () => useNamingModalStore.getState().setShowNamingConfigModal(false) },
  ])("$case hides the editor and its drawer and forgets the block scan", ({ shut }) => {
    const block = { id: "block.TITLE" };
    const keep = { id: "system.date" };
    const s = useNamingModalStore.getState();
    s.setShowNamingConfigModal(true);
    s.setShowVariableSelector(true);
    s.setActiveVariableTab("block");
    s.setBlockSearch("tit");
    s.setBlockVariables([block]);
    s.setAllVariables([keep, block]);
    s.setOnRuleCreated(() => {});
    shut();
    expect(useNamingModalStore.getState()).toMatchObject({
      showNamingConfigModal: false,
      showVariableSelector: false,
      activeVariableTab: "system",
      blockSearch: "",
      blockVariables: [],
      allVariables: [keep],
      onRuleCreated: null,
    });
  });
});
