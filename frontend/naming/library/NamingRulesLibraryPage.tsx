import { Download, Plus, RotateCcw, Upload } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";

import { useSystemSettingsContext } from "../../frame/settings";
import { useTranslation } from "../../frame/messages/translate";
import { usePrintPreferencesStore, type NamingRule, type PublishTarget } from "../../workspace";
import { publishTargetOf } from "../engine/catalogue";
import { builtInRuleText } from "../engine/rules";
import { useNamingModalStore } from "../editor/namingModalStore";
import { ConfirmDialog } from "./ConfirmDialog";
import { RuleList } from "./RuleList";
import { RuleRow, RulesLockedContext } from "./RuleRow";
import { useRulesTransfers } from "./useRulesTransfers";
import styles from "./NamingRulesLibraryPage.module.css";

const groups: ReadonlyArray<{ target: PublishTarget; title: "namingRulesUi.modelGroup" | "namingRulesUi.sheetsetGroup" }> = [
  { target: "model", title: "namingRulesUi.modelGroup" },
  { target: "sheetset", title: "namingRulesUi.sheetsetGroup" },
];

/** The "rules" settings page: both targets' rules, their defaults, and rules files. */
export function NamingRulesLibraryPage() {
  const { triggerToast, setNamingRule } = useSystemSettingsContext();
  const { t, locale } = useTranslation();
  const pool = usePrintPreferencesStore((s) => s.namingRulesPool);
  const defaults = usePrintPreferencesStore((s) => s.defaultNamingRuleIds);
  const variables = useNamingModalStore((s) => s.allVariables);
  const openCreate = useNamingModalStore((s) => s.openCreate);
  const openEdit = useNamingModalStore((s) => s.openEdit);

  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<NamingRule | null>(null);
  const [deleteBusy, setDeleteBusy] = useState(false);
  const [pendingDefault, setPendingDefault] = useState<string | null>(null);
  const [confirmReset, setConfirmReset] = useState(false);
  const fileInput = useRef<HTMLInputElement | null>(null);

  const transfers = useRulesTransfers({
    locale,
    triggerToast,
    setNamingRule,
    pickBrowserFile: () => fileInput.current?.click(),
    onRestored: () => {
      setExpanded(new Set());
      setConfirmReset(false);
    },
  });
  const { transfer } = transfers;
  const locked = transfer !== null || pendingDefault !== null || deleteBusy;

  useEffect(() => {
    if (menuFor === null) return;
    const onPress = (e: PointerEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest("[data-rule-menu]")) setMenuFor(null);
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setMenuFor(null);
    document.addEventListener("pointerdown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [menuFor]);

  const makeDefault = useCallback(
    async (target: PublishTarget, rule: NamingRule) => {
      if (defaults[target] === rule.id || pendingDefault !== null || transfers.isTransferring() || deleteBusy) return;
      setPendingDefault(rule.id);
      if (target === "model") setNamingRule(rule.formula);
      let ok = false;
      try {
        ok = await usePrintPreferencesStore.getState().setDefaultNamingRule(target, rule.id);
      } finally {
        setPendingDefault(null);
      }
      if (ok) triggerToast("success", t("namingRulesUi.defaultSaved", { name: builtInRuleText(rule, locale).name }));
      else {
        if (target === "model") setNamingRule(usePrintPreferencesStore.getState().namingRule);
        triggerToast("warning", t("namingRulesUi.defaultFailed"));
      }
    },
    [defaults, pendingDefault, deleteBusy, transfers, setNamingRule, triggerToast, t, locale],
  );

  const confirmDelete = async () => {
    if (!deleting) return;
    setDeleteBusy(true);
    const ok = await usePrintPreferencesStore.getState().deleteNamingRule(deleting.id).catch(() => false);
    setDeleteBusy(false);
    if (ok) {
      setDeleting(null);
      triggerToast("success", t("namingRulesUi.deleted"));
    } else {
      triggerToast("warning", t("namingRulesUi.deleteFailed"));
    }
  };

  // Stable handlers, so that the memoised rows render again only when their own rule changes.
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  const makeDefaultRef = useRef(makeDefault);
  makeDefaultRef.current = makeDefault;
  const onMakeDefault = useCallback((target: PublishTarget, rule: NamingRule) => {
    if (!lockedRef.current) void makeDefaultRef.current(target, rule);
  }, []);
  const onMenu = useCallback((id: string) => setMenuFor((open) => (open === id ? null : id)), []);
  const onDelete = useCallback((rule: NamingRule) => {
    setMenuFor(null);
    setDeleting(rule);
  }, []);
  const toggle = useCallback(
    (id: string) =>
      setExpanded((open) => {
        const next = new Set(open);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    [],
  );

  return (
    <section className={styles.page} aria-labelledby="naming-rules-title">
      <header className={styles.header}>
        <div className={styles.headerText}>
          <h2 id="naming-rules-title" className={styles.title}>
            {t("namingRuleLibraryTitle")} <span className={styles.count}>{pool.length}</span>
          </h2>
          <p className={styles.description}>{t("namingRuleLibraryDesc")}</p>
        </div>
        <div className={styles.actions}>
          <button type="button" className={styles.secondary} disabled={transfer !== null} onClick={() => setConfirmReset(true)}>
            <RotateCcw size={14} aria-hidden /> {t("namingRulesUi.reset")}
          </button>
          <button type="button" className={styles.secondary} disabled={transfer !== null} aria-busy={transfer === "import"}
            onClick={transfers.startImport}>
            <Upload size={14} aria-hidden /> {transfer === "import" ? t("namingRulesImportBusy") : t("namingRulesImport")}
          </button>
          <button type="button" className={styles.secondary} disabled={transfer !== null} aria-busy={transfer === "export"}
            onClick={() => void transfers.startExport()}>
            <Download size={14} aria-hidden /> {transfer === "export" ? t("namingRulesExportBusy") : t("namingRulesExport")}
          </button>
        </div>
      </header>
      <p className={styles.transferNote}>{t("namingRulesTransferDescription")}</p>
      <input
        ref={fileInput}
        type="file"
        accept=".json,application/json"
        hidden
        data-testid="rules-file-input"
        onChange={(e) => {
          const file = e.currentTarget.files?.[0];
          e.currentTarget.value = "";
          if (file) void transfers.importBrowserFile(file);
        }}
      />

      <RulesLockedContext.Provider value={locked}>
      {groups.map(({ target, title }) => {
        const rules = pool.filter((rule) => publishTargetOf(rule.publishTarget) === target);
        return (
          <div key={target} className={styles.group} role="group" aria-label={t(title)}>
            <div className={styles.groupHeader}>
              <h2 className={styles.groupTitle}>{t(title)}</h2>
              <span className={styles.groupCount}>{t("namingRulesUi.count", { count: rules.length })}</span>
              <button type="button" className={styles.ghost} onClick={() => openCreate({ publishTarget: target })}>
                <Plus size={14} aria-hidden /> {t("namingRulesUi.newRule")}
              </button>
            </div>
            {rules.length === 0 && <p className={styles.empty}>{t("namingRulesUi.emptyGroup")}</p>}
            <RuleList
              rules={rules}
              label={t(title)}
              expanded={expanded}
              renderRow={(rule, measure) => (
                <RuleRow
                  key={rule.id}
                  rule={rule}
                  target={target}
                  isDefault={defaults[target] === rule.id}
                  canDelete={rules.length > 1 && defaults[target] !== rule.id}
                  open={expanded.has(rule.id)}
                  menuOpen={menuFor === rule.id}
                  pending={pendingDefault === rule.id}
                  variables={variables}
                  onMakeDefault={onMakeDefault}
                  onEdit={openEdit}
                  onToggle={toggle}
                  onMenu={onMenu}
                  onDelete={onDelete}
                  index={measure?.index}
                  measureRef={measure?.ref}
                />
              )}
            />
          </div>
        );
      })}
      </RulesLockedContext.Provider>

      {deleting && (
        <ConfirmDialog
          title={t("namingRulesUi.deleteTitle")}
          description={t("namingRulesUi.deleteDescription")}
          confirmLabel={t("namingRulesUi.deleteRule")}
          cancelLabel={t("namingRulesUi.cancel")}
          busy={deleteBusy}
          onConfirm={() => void confirmDelete()}
          onCancel={() => setDeleting(null)}
        />
      )}
      {confirmReset && (
        <ConfirmDialog
          title={t("namingRulesUi.resetTitle")}
          description={t("namingRulesUi.resetDescription")}
          confirmLabel={t("namingRulesUi.reset")}
          cancelLabel={t("namingRulesUi.cancel")}
          busy={transfer === "reset"}
          onConfirm={() => void transfers.startReset()}
          onCancel={() => setConfirmReset(false)}
        />
      )}
    </section>
  );
}
