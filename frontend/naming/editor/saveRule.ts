// Saving the edited rule: the checks in their order, the create or update request, and
// what the pool and the defaults become.
import type { LocaleCode } from "../../frame/messages/locale";
import { translate } from "../../frame/messages/translate";
import { apiCreateTemplate, apiUpdateTemplate } from "../../plot/requests";
import type { NamingTemplate as PlotTemplate } from "../../plot/types";
import { usePrintPreferencesStore, type NamingRule } from "../../workspace";
import { publishTargetOf } from "../engine/catalogue";
import { builtInRuleText, builtInSaveIdentity, MAX_RULE_NAME_LENGTH, ruleNameLength } from "../engine/rules";
import { checkNamingBrackets } from "../engine/tokens";
import { validateNamingExpression } from "../engine/validation";
import { templateToPoolRule, type NamingTemplate } from "../library/templates";
import type { NamingModalFields } from "./namingModalStore";

export type SaveOutcome =
  | { saved: true; toasts: Array<{ type: "success" | "warning"; message: string }>; rule: NamingRule; created: boolean }
  | { saved: false; toast: { type: "warning" | "error"; message: string }; switchTab?: "single" | "merge" };

type Form = Pick<
  NamingModalFields,
  | "editingRule" | "editingRuleOpenedText" | "ruleName" | "ruleDescription" | "rulePublishTarget" | "ruleFormula"
  | "rulePathFormula" | "ruleMergeFormula" | "ruleMergePathFormula" | "ruleMergeLabelFormula" | "ruleRootSheetsAsSingle"
  | "ruleFallback" | "activeModalTab"
>;

const blank = (text: string) => text.trim() === "";
const stored = (rule: NamingRule | null, key: keyof NamingRule) => (typeof rule?.[key] === "string" ? (rule[key] as string) : "");

export async function saveNamingRule(form: Form, locale: LocaleCode, now: () => number = Date.now): Promise<SaveOutcome> {
  const t = (key: string, values?: Record<string, string>) => translate(locale, "common", key, values);
  const warn = (message: string, switchTab?: "single" | "merge"): SaveOutcome => ({ saved: false, toast: { type: "warning", message }, switchTab });
  const language = locale === "en-US" ? "en" : locale === "zh-TW" ? "zht" : "zh";

  if (blank(form.ruleName)) return warn(t("toastEnterRuleName"));
  if (ruleNameLength(form.ruleName) > MAX_RULE_NAME_LENGTH) {
    return warn(t("namingModal.nameTooLong", { max: String(MAX_RULE_NAME_LENGTH) }));
  }
  if (blank(form.ruleFormula) || blank(form.ruleMergeFormula) || blank(form.ruleMergeLabelFormula)) {
    return warn(t("namingModal.incompleteRule"), blank(form.ruleFormula) ? "single" : "merge");
  }
  const all = [form.rulePathFormula, form.ruleFormula, form.ruleMergePathFormula, form.ruleMergeFormula, form.ruleMergeLabelFormula];
  if (all.some((formula) => !checkNamingBrackets(formula).isValid)) return warn(t("namingValidation.invalidExpression"));

  const editing = (form.editingRule as NamingRule | null) ?? null;
  const orStored = (text: string, key: keyof NamingRule) => (blank(text) ? stored(editing, key) : text.trim());
  let single: { file: string; path: string };
  let merge: { file: string; path: string; label: string };
  if (form.activeModalTab === "single") {
    const file = form.ruleFormula.trim();
    if (!file) return warn(t("toastEnterRuleFormula"));
    const path = form.rulePathFormula.trim();
    const check = validateNamingExpression(path, language);
    if (!check.isValid) return warn(check.message);
    single = { file, path };
    merge = {
      file: orStored(form.ruleMergeFormula, "mergeFormula"),
      path: orStored(form.ruleMergePathFormula, "mergePathFormula"),
      label: orStored(form.ruleMergeLabelFormula, "mergeLabelFormula"),
    };
  } else {
    const file = form.ruleMergeFormula.trim();
    if (!file) return warn(t("namingModal.mergedPdfNameRequired"));
    const path = form.ruleMergePathFormula.trim();
    const check = validateNamingExpression(path, language);
    if (!check.isValid) return warn(check.message);
    merge = { file, path, label: form.ruleMergeLabelFormula.trim() };
    single = { file: orStored(form.ruleFormula, "formula"), path: orStored(form.rulePathFormula, "pathFormula") };
  }

  const target = publishTargetOf(form.rulePublishTarget);
  const fallback = form.ruleFallback || "NULL";
  const body = {
    publishTarget: target,
    singlePathFormula: single.path,
    singleFileFormula: single.file,
    mergePathFormula: merge.path,
    mergeFileFormula: merge.file,
    mergeLabelFormula: merge.label,
    rootSheetsAsSingle: form.ruleRootSheetsAsSingle,
  };
  const failed: SaveOutcome = { saved: false, toast: { type: "error", message: t("namingModal.saveFailed") } };
  const store = usePrintPreferencesStore.getState;

  try {
    if (editing) {
      const identity = builtInSaveIdentity(
        editing,
        {
          name: form.ruleName, description: form.ruleDescription, publishTarget: target, outputMode: form.activeModalTab,
          formula: single.file, pathFormula: single.path, mergeFormula: merge.file, mergePathFormula: merge.path,
          mergeLabelFormula: merge.label, rootSheetsAsSingle: form.ruleRootSheetsAsSingle,
        },
        form.editingRuleOpenedText,
      );
      const reply = (await apiUpdateTemplate(editing.id, { id: editing.id, ...identity, ...body } as PlotTemplate)) as NamingTemplate | null;
      if (!reply) return failed;
      const rule: NamingRule = { ...templateToPoolRule(reply), isDefault: editing.isDefault, fallback, outputMode: reply.outputMode ?? "single" };
      store().setNamingRulesPool((pool) => pool.map((r) => (r.id === editing.id ? { ...r, ...rule, isDefault: r.isDefault } : r)));
      if (store().defaultNamingRuleIds.model === editing.id) {
        store().setNamingRule(rule.formula || rule.mergeFormula || "");
      }
      return { saved: true, created: false, rule, toasts: [{ type: "success", message: t("toastSaveRuleSuccess", { name: builtInRuleText(reply, locale).name }) }] };
    }

    const reply = (await apiCreateTemplate({
      id: `tpl-${now()}`, name: form.ruleName.trim(), description: form.ruleDescription.trim(), outputMode: form.activeModalTab, ...body,
    } as PlotTemplate)) as NamingTemplate | null;
    if (!reply) return failed;
    const rule: NamingRule = { ...templateToPoolRule(reply), fallback };
    store().setNamingRulesPool((pool) => [...pool, rule]);
    // Only a default that was really stored is announced as activated.
    const activated = await store().setDefaultNamingRule(target, rule.id);
    if (activated && target === "model") store().setNamingRule(rule.formula || rule.mergeFormula || "");
    const name = builtInRuleText(reply, locale).name;
    return {
      saved: true,
      created: true,
      rule,
      toasts: activated
        ? [{ type: "success", message: t("toastCreateRuleSuccess", { name }) }]
        : [{ type: "warning", message: `${t("toastSaveRuleSuccess", { name })} ${t("namingRulesUi.defaultFailed")}` }],
    };
  } catch {
    return failed;
  }
}
