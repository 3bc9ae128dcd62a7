import { describe, expect, it } from "vitest";

import { useAppUIStore } from "../../frame/appearance/appUIStore";
import { namingVariableCatalogue } from "../engine/catalogue";
import { initialNamingModalFields, useNamingModalStore, type NamingVariable } from "./namingModalStore";

const variable = (id: string, flags: Partial<NamingVariable> = {}): NamingVariable => ({
  id, categoryId: "block_dynamic", categoryIds: ["block_dynamic"], sortOrder: 0, insertText: `[${id}]`,
  supportsCaseTransform: true, ...flags,
});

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
    const block = variable("Block::TB::NO", { runtimeBlock: true });
    const keep = variable("system.date");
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

  it("opens a new rule empty, on a locked target, and hands the created rule over once", () => {
    const created: unknown[] = [];
    const s = useNamingModalStore.getState();
    s.setRuleName("left over");
    s.setBlockVariables([variable("Block::TB::NO", { runtimeBlock: true })]);
    s.openCreate({ publishTarget: "sheetset", onCreated: (rule) => created.push(rule.id) });
    const opened = useNamingModalStore.getState();
    expect(opened).toMatchObject({ showNamingConfigModal: true, ruleName: "", rulePublishTarget: "sheetset", publishTargetLocked: true, blockVariables: [] });
    opened.setRulePublishTarget("model");
    expect(useNamingModalStore.getState().rulePublishTarget).toBe("sheetset");
    opened.completeCreate({ id: "tpl-1" });
    opened.completeCreate({ id: "tpl-2" });
    expect(created).toEqual(["tpl-1"]);
  });

  it("opens a built-in rule with its texts in the UI language and its stored mode", () => {
    useAppUIStore.setState({ locale: "zh-CN" });
    useNamingModalStore.getState().openEdit({
      id: "tpl-default", builtInKey: "tpl-default", name: "Drawing Folder", description: "stored", publishTarget: "model",
      outputMode: "merge", formula: "f", pathFormula: "p", mergeFormula: "mf", mergePathFormula: "mp", mergeLabelFormula: "ml",
    });
    const s = useNamingModalStore.getState();
    expect(s.ruleName).not.toBe("Drawing Folder");
    expect(s.editingRuleOpenedText?.name).toBe(s.ruleName);
    expect([s.activeModalTab, s.ruleFormula, s.rulePathFormula, s.ruleMergeLabelFormula, s.ruleFallback]).toEqual(["merge", "f", "p", "ml", "NULL"]);
    useAppUIStore.setState({ locale: "en-US" });
  });

  it("replaces only its own kind of run-time entries and rebuilds the list from the catalogue", () => {
    const s = useNamingModalStore.getState();
    const dst = variable("sheet::Zone", { runtimeSheetSet: true, categoryId: "custom_properties" });
    s.setSheetSetVariables([dst]);
    s.setBlockVariables([variable("Block::A::X", { runtimeBlock: true })]);
    s.setBlockVariables([variable("Block::B::Y", { runtimeBlock: true })]);
    const ids = () => useNamingModalStore.getState().allVariables.map((v) => v.id).filter((id) => id.includes("::"));
    expect(ids()).toEqual(["sheet::Zone", "Block::B::Y"]);
    s.fetchVariables();
    expect(useNamingModalStore.getState().allVariables.length).toBe(namingVariableCatalogue.length + 2);
    expect(ids()).toEqual(["sheet::Zone", "Block::B::Y"]);
  });
});
