import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import type { NamingRule } from "./namingRule";
import { usePrintPreferencesStore } from "./printPreferencesStore";

let net: FakeFetch;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
});
afterEach(() => resetPlotOrigin());

const rule = (id: string, publishTarget: "model" | "sheetset", isDefault: boolean): NamingRule =>
  ({ id, name: id, publishTarget, isDefault, formula: `${id}-file` });

function seed() {
  usePrintPreferencesStore.setState({
    namingRulesPool: [rule("m1", "model", true), rule("m2", "model", false), rule("s1", "sheetset", true)],
    defaultNamingRuleIds: { model: "m1", sheetset: "s1" },
    activeNamingRuleId: "m1",
    namingRule: "m1-file",
  });
}
const defaults = () => usePrintPreferencesStore.getState().namingRulesPool.filter((r) => r.isDefault).map((r) => r.id);

describe("naming-rule actions of the print preferences", () => {
  it("sets a model default at once and keeps it when stored", async () => {
    seed();
    net.route("PUT", "/api/templates/m2/default", { json: { id: "m2" } });
    const pending = usePrintPreferencesStore.getState().setDefaultNamingRule("model", "m2");
    expect(usePrintPreferencesStore.getState().activeNamingRuleId).toBe("m2");
    expect(await pending).toBe(true);
    const s = usePrintPreferencesStore.getState();
    expect([s.defaultNamingRuleIds, s.namingRule, defaults()]).toEqual([{ model: "m2", sheetset: "s1" }, "m2-file", ["m2", "s1"]]);
  });

  it("restores the previous defaults when the service refuses", async () => {
    seed();
    net.route("PUT", "/api/templates/m2/default", { text: "down", status: 500 });
    expect(await usePrintPreferencesStore.getState().setDefaultNamingRule("model", "m2")).toBe(false);
    const s = usePrintPreferencesStore.getState();
    expect([s.defaultNamingRuleIds, s.activeNamingRuleId, s.namingRule, defaults()])
      .toEqual([{ model: "m1", sheetset: "s1" }, "m1", "m1-file", ["m1", "s1"]]);
  });

  it.each([
    { case: "an unknown rule", target: "model" as const, id: "nope" },
    { case: "a rule of the other target", target: "model" as const, id: "s1" },
  ])("refuses $case without a request", async ({ target, id }) => {
    seed();
    expect(await usePrintPreferencesStore.getState().setDefaultNamingRule(target, id)).toBe(false);
    expect(net.requests).toEqual([]);
  });

  it("deletes a rule from the pool only once the service did", async () => {
    seed();
    net.route("DELETE", "/api/templates/m2", new Response(null, { status: 204 }));
    expect(await usePrintPreferencesStore.getState().deleteNamingRule("m2")).toBe(true);
    expect(usePrintPreferencesStore.getState().namingRulesPool.map((r) => r.id)).toEqual(["m1", "s1"]);
    net.route("DELETE", "/api/templates/m1", { text: "The default rule cannot be deleted", status: 409 });
    expect(await usePrintPreferencesStore.getState().deleteNamingRule("m1")).toBe(false);
    expect(usePrintPreferencesStore.getState().namingRulesPool.map((r) => r.id)).toEqual(["m1", "s1"]);
  });

  it.each([
    { case: "a list", reply: { json: [{ id: "n1", name: "N1", publishTarget: "model", isDefault: true, singleFileFormula: "n1" }] }, ids: ["n1"] },
    { case: "a refusal", reply: { text: "busy", status: 503 }, ids: ["m1", "m2", "s1"] },
    { case: "no answer", reply: { networkError: "connection refused" }, ids: ["m1", "m2", "s1"] },
  ])("loading the rules replaces them with $case and keeps them otherwise", async ({ reply, ids }) => {
    seed();
    net.route("GET", "/api/templates", reply);
    await usePrintPreferencesStore.getState().fetchTemplates();
    expect(usePrintPreferencesStore.getState().namingRulesPool.map((r) => r.id)).toEqual(ids);
  });

  it.each([
    { case: "both targets have a default", reply: [
      { id: "a", name: "A", publishTarget: "model", isDefault: true, singleFileFormula: "[frame.index]" },
      { id: "b", name: "B", publishTarget: "sheetset", isDefault: true }], ok: true },
    { case: "the sheet-set default is missing", reply: [{ id: "a", name: "A", publishTarget: "model", isDefault: true }], ok: false },
  ])("restores the built-ins only when $case", async ({ reply, ok }) => {
    seed();
    net.route("POST", "/api/templates/reset", { json: reply });
    expect(await usePrintPreferencesStore.getState().resetNamingRules()).toBe(ok);
    expect(JSON.parse(net.requestsTo("POST", "/api/templates/reset")[0]?.body ?? "")).toEqual({ publishTarget: "all" });
    const s = usePrintPreferencesStore.getState();
    expect(s.namingRulesPool.map((r) => r.id)).toEqual(ok ? ["a", "b"] : ["m1", "m2", "s1"]);
    expect(s.namingRule).toBe(ok ? "[frame.index]" : "m1-file");
  });
});
