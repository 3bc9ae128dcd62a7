// Export, import and restore of the rules library: one at a time, guarded by a flag that is
// set synchronously, so a second click in the same event turn is refused.
import { useCallback, useRef, useState } from "react";

import "./shellCommands";
import { inShell, invoke } from "../../frame/bridge/bridge";
import type { LocaleCode } from "../../frame/messages/locale";
import { translate } from "../../frame/messages/translate";
import { usePrintPreferencesStore, type NamingRule } from "../../workspace";
import {
  fetchRulesExport,
  importRulesText,
  readRulesFileFromBrowser,
  rulesErrorDetails,
  rulesErrorMessage,
  rulesExportFileName,
  saveRulesFile,
} from "./rulesFile";

export type RulesTransfer = "export" | "import" | "reset";

export interface RulesTransferDeps {
  locale: LocaleCode;
  triggerToast(type: string, message: string, details?: string): void;
  setNamingRule(formula: string): void;
  /** Opens the page's hidden file input (outside the shell). */
  pickBrowserFile(): void;
  /** Called after a restore succeeded, before its toast. */
  onRestored(): void;
}

export function useRulesTransfers(deps: RulesTransferDeps) {
  const [transfer, setTransfer] = useState<RulesTransfer | null>(null);
  const running = useRef(false);
  const depsRef = useRef(deps);
  depsRef.current = deps;

  const run = useCallback(async (kind: RulesTransfer, job: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setTransfer(kind);
    try {
      await job();
    } finally {
      running.current = false;
      setTransfer(null);
    }
  }, []);

  const t = (key: Parameters<typeof translate>[2], values?: Record<string, string | number>) =>
    translate(depsRef.current.locale, "common", key as never, values);

  const applyImport = useCallback(async (text: string) => {
    const { locale, triggerToast, setNamingRule } = depsRef.current;
    const result = await importRulesText(text, locale);
    if (result.status === "committed-refresh-failed") {
      triggerToast("warning", t("namingRulesImportCommittedRefreshFailed", { count: result.count }));
      return;
    }
    const firstDefault = (target: string) =>
      result.rules.find((rule: NamingRule) => rule.publishTarget === target && rule.isDefault);
    const model = firstDefault("model");
    const store = usePrintPreferencesStore.getState();
    store.setNamingRulesPool(result.rules);
    store.setDefaultNamingRuleIds({ model: model?.id ?? "", sheetset: firstDefault("sheetset")?.id ?? "" });
    store.hydrateSettings({ activeNamingRuleId: model?.id ?? "", namingRule: model?.formula ?? "" });
    setNamingRule(model?.formula ?? "");
    triggerToast("success", t("namingRulesImportSuccess", { count: result.count }));
  }, []);

  const importFailed = useCallback(
    (error: unknown) =>
      depsRef.current.triggerToast(
        "warning",
        t("namingRulesImportFailed", { message: rulesErrorMessage(error, depsRef.current.locale) }),
        rulesErrorDetails(error, depsRef.current.locale),
      ),
    [],
  );

  const startExport = useCallback(
    () =>
      run("export", async () => {
        const { locale, triggerToast } = depsRef.current;
        try {
          const text = await fetchRulesExport();
          const saved = await saveRulesFile(text, t("namingRulesExportDialogTitle"), rulesExportFileName(new Date()));
          if (saved.status === "saved") triggerToast("success", t("namingRulesExportSuccess"));
        } catch (error) {
          triggerToast("warning", t("namingRulesExportFailed", { message: rulesErrorMessage(error, locale) }), rulesErrorDetails(error, locale));
        }
      }),
    [run],
  );

  const startImport = useCallback(() => {
    if (!inShell()) {
      if (!running.current) depsRef.current.pickBrowserFile();
      return;
    }
    void run("import", async () => {
      try {
        const picked = await invoke("import_naming_rules_file", { title: t("namingRulesImportDialogTitle") });
        if (picked.status === "selected") await applyImport(picked.contents);
      } catch (error) {
        importFailed(error);
      }
    });
  }, [run, applyImport, importFailed]);

  const importBrowserFile = useCallback(
    (file: File) =>
      run("import", async () => {
        try {
          await applyImport(await readRulesFileFromBrowser(file));
        } catch (error) {
          importFailed(error);
        }
      }),
    [run, applyImport, importFailed],
  );

  const startReset = useCallback(
    () =>
      run("reset", async () => {
        const { triggerToast, setNamingRule, onRestored } = depsRef.current;
        let ok = false;
        try {
          ok = await usePrintPreferencesStore.getState().resetNamingRules();
        } catch {
          ok = false;
        }
        if (!ok) {
          triggerToast("warning", t("namingRulesUi.resetFailed"));
          return;
        }
        setNamingRule(usePrintPreferencesStore.getState().namingRule);
        onRestored();
        triggerToast("success", t("namingRulesUi.resetSuccess"));
      }),
    [run],
  );

  return { transfer, isTransferring: () => running.current, startExport, startImport, importBrowserFile, startReset };
}
