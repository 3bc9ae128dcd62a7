// One row of the rules library. Rows are memoised and read the page's lock through a context,
// so that a transfer starting or ending, or another row changing, does not render every row
// again: a library of thousands of rules stays quick to import into.
import { ChevronDown, ChevronRight, Ellipsis, Pencil, Trash2 } from "lucide-react";
import { createContext, memo, useContext, type ReactNode } from "react";

import { useTranslation } from "../../frame/messages/translate";
import type { NamingRule, PublishTarget } from "../../workspace";
import type { NamingVariable } from "../engine/catalogue";
import { builtInRuleText } from "../engine/rules";
import { ruleVariableWarnings } from "../engine/validation";
import { FormulaText } from "./FormulaText";
import type { RowMeasure } from "./RuleList";
import styles from "./NamingRulesLibraryPage.module.css";

/** True while a transfer, a default change or a delete runs: the row's controls are disabled. */
export const RulesLockedContext = createContext(false);

function WhenLocked({ children }: { children: (locked: boolean) => ReactNode }) {
  return <>{children(useContext(RulesLockedContext))}</>;
}

export interface RuleRowProps {
  rule: NamingRule;
  target: PublishTarget;
  isDefault: boolean;
  canDelete: boolean;
  open: boolean;
  menuOpen: boolean;
  pending: boolean;
  variables: readonly NamingVariable[];
  onMakeDefault(target: PublishTarget, rule: NamingRule): void;
  onEdit(rule: NamingRule): void;
  onToggle(id: string): void;
  onMenu(id: string): void;
  onDelete(rule: NamingRule): void;
  /** In a long list: the row's place, and where its element goes to be measured. */
  index?: number;
  measureRef?: RowMeasure["ref"];
}

export const RuleRow = memo(function RuleRow(props: RuleRowProps) {
  const { rule, target, isDefault, canDelete, open, menuOpen, pending, variables } = props;
  const { t, locale } = useTranslation();
  const text = builtInRuleText(rule, locale);
  const warnings = ruleVariableWarnings(rule);
  return (
    <li className={styles.row} data-rule-id={rule.id} aria-busy={pending} ref={props.measureRef} data-index={props.index}>
      <div className={styles.rowMain} onClick={() => props.onMakeDefault(target, rule)}>
        <WhenLocked>
          {(locked) => (
            <input
              type="radio"
              className={styles.radio}
              name={`default-${target}`}
              checked={isDefault}
              disabled={locked}
              aria-label={text.name}
              onChange={() => props.onMakeDefault(target, rule)}
              onClick={(e) => e.stopPropagation()}
            />
          )}
        </WhenLocked>
        <div className={styles.ruleText}>
          <div className={styles.ruleName}>
            <span className={styles.nameText} title={text.name}>{text.name}</span>
            {isDefault && <span className={styles.badge}>{t("namingRulesUi.defaultBadge")}</span>}
            {warnings.length > 0 && (
              <span className={styles.warningBadge} title={warnings.join(", ")}>{t("namingRulesUi.variableWarning")}</span>
            )}
          </div>
          <div className={styles.ruleDescription} title={text.description || undefined}>{text.description || t("advancedOptions.noDescription")}</div>
        </div>
        <div className={styles.rowTools} onClick={(e) => e.stopPropagation()}>
          <WhenLocked>
            {(locked) => (
              <button type="button" className={styles.icon} disabled={locked} aria-label={t("namingRulesUi.editRule")}
                title={t("namingRulesUi.editRule")} onClick={() => props.onEdit(rule)}>
                <Pencil size={14} aria-hidden />
              </button>
            )}
          </WhenLocked>
          {canDelete && (
            <div className={styles.menuAnchor} data-rule-menu="">
              <WhenLocked>
                {(locked) => (
                  <button type="button" className={styles.icon} disabled={locked} aria-haspopup="menu"
                    aria-expanded={menuOpen} aria-label={t("namingRulesUi.moreActions")}
                    title={t("namingRulesUi.moreActions")} onClick={() => props.onMenu(rule.id)}>
                    <Ellipsis size={14} aria-hidden />
                  </button>
                )}
              </WhenLocked>
              {menuOpen && (
                <div role="menu" className={styles.menu}>
                  <button type="button" role="menuitem" className={styles.menuDanger} onClick={() => props.onDelete(rule)}>
                    <Trash2 size={14} aria-hidden /> {t("namingRulesUi.deleteRule")}
                  </button>
                </div>
              )}
            </div>
          )}
          <button type="button" className={styles.icon} aria-expanded={open} aria-label={t("namingRulesUi.expandRule")}
            title={t("namingRulesUi.expandRule")} onClick={() => props.onToggle(rule.id)}>
            {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
          </button>
        </div>
      </div>
      {open && (
        <div className={styles.formulas}>
          <div>
            <span className={styles.formulaLabel}>{t("namingRulesUi.singleLabel")}</span>{" "}
            <code className={styles.formula}>
              {rule.pathFormula ? <><FormulaText formula={rule.pathFormula} variables={variables} />/</> : null}
              <FormulaText formula={rule.formula} variables={variables} />.pdf
            </code>
          </div>
          <div>
            <span className={styles.formulaLabel}>{t("namingRulesUi.mergedLabel")}</span>{" "}
            <code className={styles.formula}>
              {rule.mergePathFormula ? <><FormulaText formula={rule.mergePathFormula} variables={variables} />/</> : null}
              <FormulaText formula={rule.mergeFormula ?? ""} variables={variables} />.pdf
              {rule.mergeLabelFormula ? <> | <FormulaText formula={rule.mergeLabelFormula} variables={variables} /></> : null}
            </code>
          </div>
        </div>
      )}
    </li>
  );
});
