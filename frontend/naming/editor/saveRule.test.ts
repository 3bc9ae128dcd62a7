import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import { usePrintPreferencesStore, type NamingRule } from "../../workspace";
import { initialNamingModalFields } from "./namingModalStore";
import { saveNamingRule } from "./saveRule";

let net: FakeFetch;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
  usePrintPreferencesStore.setState({
    namingRulesPool: [stored],
    defaultNamingRuleIds: { model: "m1", sheetset: "" },
    activeNamingRuleId: "m1",
    namingRule: "old",
  });
});
afterEach(() => resetPlotOrigin());

const stored: NamingRule = {
  id: "m1", name: "Mine", publishTarget: "model", isDefault: true, formula: "old", pathFormula: "keep-folder",
  mergeFormula: "merged", mergePathFormula: "keep-merged-folder", mergeLabelFormula: "[frame.index]", outputMode: "single",
};

const form = (over: Partial<ReturnType<typeof initialNamingModalFields>> = {}) => ({
  ...initialNamingModalFields(),
  ruleName: "New",
  ruleFormula: "[frame.dwgname]",
  ruleMergeFormula: "Set",
  ruleMergeLabelFormula: "[frame.index]",
  ...over,
});

const echo = (status = 201) => async (req: { body: string | null }) =>
  new Response(JSON.stringify({ builtInKey: null, isDefault: false, ...JSON.parse(req.body ?? "{}") }), {
    status, headers: { "Content-Type": "application/json" },
  });

describe("saving a naming rule", () => {
  it.each([
    { case: "a blank name", over: { ruleName: " " }, message: "Enter a rule name.", tab: undefined },
    { case: "a name past 200 characters", over: { ruleName: "名".repeat(201) }, message: "A rule name can have at most 200 characters.", tab: undefined },
    { case: "no page label, in either tab", over: { ruleMergeLabelFormula: "" }, message: "Enter a separate PDF filename, a merged PDF filename, and a name for each page.", tab: "merge" },
    { case: "no separate file", over: { ruleFormula: "", activeModalTab: "merge" as const }, message: "Enter a separate PDF filename, a merged PDF filename, and a name for each page.", tab: "single" },
    { case: "an unclosed variable", over: { ruleMergeLabelFormula: "[frame.index" }, message: "The naming expression contains an unclosed variable or an unsupported transform.", tab: undefined },
    { case: "consecutive slashes in the folder", over: { rulePathFormula: "a//b" }, message: "Consecutive slashes (//) create empty folder names.", tab: undefined },
  ])("refuses $case before any request", async ({ over, message, tab }) => {
    const outcome = await saveNamingRule(form(over), "en-US");
    expect(outcome).toMatchObject({ saved: false, toast: { type: "warning", message } });
    if (!outcome.saved) expect(outcome.switchTab).toBe(tab);
    expect(net.requests).toEqual([]);
  });

  it("counts the name's characters as the Plot service does, not its UTF-16 units", async () => {
    net.route("POST", "/api/templates", echo());
    net.route("PUT", "/api/templates/tpl-42/default", { json: {} });
    const name = "𝔸".repeat(200);
    const outcome = await saveNamingRule(form({ ruleName: ` ${name} ` }), "en-US", () => 42);
    expect(outcome.saved).toBe(true);
    expect(JSON.parse(net.requestsTo("POST", "/api/templates")[0]?.body ?? "{}").name).toBe(name);
  });

  it("creates a model rule, makes it the default and announces it as activated", async () => {
    net.route("POST", "/api/templates", echo());
    net.route("PUT", "/api/templates/tpl-42/default", { json: {} });
    const outcome = await saveNamingRule(form(), "en-US", () => 42);
    expect(outcome).toMatchObject({ saved: true, created: true, toasts: [{ type: "success", message: "Created and activated new naming rule: New" }] });
    const body = JSON.parse(net.requestsTo("POST", "/api/templates")[0]?.body ?? "{}");
    expect(body).toMatchObject({ id: "tpl-42", name: "New", outputMode: "single", publishTarget: "model", singleFileFormula: "[frame.dwgname]" });
    const s = usePrintPreferencesStore.getState();
    expect([s.defaultNamingRuleIds.model, s.namingRule, s.namingRulesPool.map((r) => r.id)]).toEqual(["tpl-42", "[frame.dwgname]", ["m1", "tpl-42"]]);
  });

  it("warns, and does not claim activation, when the new rule could not become the default", async () => {
    net.route("POST", "/api/templates", echo());
    net.route("PUT", "/api/templates/tpl-7/default", { text: "down", status: 500 });
    const outcome = await saveNamingRule(form(), "en-US", () => 7);
    expect(outcome.saved).toBe(true);
    if (!outcome.saved) return;
    expect(outcome.toasts.map((toast) => toast.type)).toEqual(["warning"]);
    expect(outcome.toasts[0]?.message).not.toContain("activated");
    const s = usePrintPreferencesStore.getState();
    expect([s.defaultNamingRuleIds.model, s.namingRule]).toEqual(["m1", "old"]);
    expect(s.namingRulesPool.map((r) => r.id)).toEqual(["m1", "tpl-7"]);
  });

  it("keeps the stored merged folder when saved in the single tab with it blank", async () => {
    net.route("PUT", "/api/templates/m1", echo(200));
    const outcome = await saveNamingRule(
      form({ editingRule: stored, ruleName: "Mine", ruleMergePathFormula: "", ruleFormula: "[frame.layoutname]" }),
      "en-US",
    );
    expect(outcome).toMatchObject({ saved: true, created: false, toasts: [{ message: "Saved naming rule: Mine" }] });
    const body = JSON.parse(net.requestsTo("PUT", "/api/templates/m1")[0]?.body ?? "{}");
    expect(body).toMatchObject({ id: "m1", mergePathFormula: "keep-merged-folder", singleFileFormula: "[frame.layoutname]" });
    expect(usePrintPreferencesStore.getState().namingRule).toBe("[frame.layoutname]");
  });

  it("keeps the stored separate folder when saved in the merged tab with it blank", async () => {
    net.route("PUT", "/api/templates/m1", echo(200));
    await saveNamingRule(form({ editingRule: stored, activeModalTab: "merge", rulePathFormula: "" }), "en-US");
    const body = JSON.parse(net.requestsTo("PUT", "/api/templates/m1")[0]?.body ?? "{}");
    expect(body).toMatchObject({ singlePathFormula: "keep-folder", outputMode: "merge" });
  });

  it("reports a failed request and changes nothing", async () => {
    net.route("POST", "/api/templates", { text: "bad", status: 400 });
    expect(await saveNamingRule(form(), "en-US")).toEqual({
      saved: false, toast: { type: "error", message: "Failed to save the naming rule. Try again later." },
    });
    expect(usePrintPreferencesStore.getState().namingRulesPool.map((r) => r.id)).toEqual(["m1"]);
  });
});
