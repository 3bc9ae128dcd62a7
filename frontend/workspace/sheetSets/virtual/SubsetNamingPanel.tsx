import { CircleQuestionMark } from "lucide-react";
import { useRef } from "react";

import { getVariableDefinition, translate } from "../../../frame/messages/translate";
import { Button } from "../../../frame/widgets/Button";
import { Select } from "../../../frame/widgets/Select";
import { TextField } from "../../../frame/widgets/fields";
import { checkNamingVariables, sheetSetNameVariables, textTransformNames } from "../../../naming";
import { blockTokenId, findTokenAtCaret, insertNamingToken, namingIssueText, namingToken, splitExpressionTokens } from "./namingTools";
import { nodeExists, type VirtualNamingResult } from "./virtualDocument";
import type { VirtualEditorModel } from "./useVirtualEditor";
import styles from "./VirtualSheetSetEditor.module.css";

export const BLOCK_NAME_FIELD_ID = "virtual-naming-block-name";

/** The expression with its tokens tinted, and invalid ones marked. */
function ExpressionPreview({ expression }: { expression: string }) {
  return (
    <div className={styles.exprPreview} aria-hidden>
      {splitExpressionTokens(expression).map((piece) =>
        piece.token ? (
          <span key={piece.start} className={styles.token} data-invalid={!checkNamingVariables(piece.text).isValid || undefined}>
            {piece.text}
          </span>
        ) : (
          <span key={piece.start}>{piece.text}</span>
        ),
      )}
    </div>
  );
}

export function SubsetNamingPanel({ model, onLocate }: { model: VirtualEditorModel; onLocate(id: string): void }) {
  const { t, naming, setNaming, expressionText, exprError, readOnly, canEditNaming } = model;
  const fieldRef = useRef<HTMLTextAreaElement | null>(null);
  const caret = useRef<[number, number]>([expressionText.length, expressionText.length]);
  const remember = () => {
    const f = fieldRef.current;
    if (f) caret.current = [f.selectionStart ?? 0, f.selectionEnd ?? 0];
  };
  const setExpression = (value: string) => model.textEdit((d) => ({ ...d, topLevelSubsetNameExpression: value }));

  const insert = (token: string) => {
    const inserted = insertNamingToken(expressionText, token, caret.current);
    if (!inserted) {
      model.setMessage(t("virtualSheetSetEditor.invalidBlockVariable"));
      return;
    }
    model.structuralEdit((d) => ({ ...d, topLevelSubsetNameExpression: inserted.expression }));
    caret.current = [inserted.caret, inserted.caret];
    requestCaret(inserted.caret);
  };
  const requestCaret = (at: number) =>
    setTimeout(() => {
      const f = fieldRef.current;
      if (!f) return;
      f.focus();
      f.setSelectionRange(at, at);
    }, 0);

  const helpLine = exprError
    ? t(`virtualSheetSetEditor.${exprError.key}`, { token: exprError.token ?? "" })
    : expressionText.trim() === ""
      ? t("virtualSheetSetEditor.namingDisabled")
      : model.topLevelSubsets === 0
        ? t("virtualSheetSetEditor.namingNoSubsets")
        : model.runtimeWithoutCad && !readOnly
          ? t("virtualSheetSetEditor.namingCadRequired")
          : t("virtualSheetSetEditor.namingHint");

  const results = model.present.namingResults;
  const review = results.filter((r) => r.status === "skipped" || r.duplicate);
  const fine = results.filter((r) => !(r.status === "skipped" || r.duplicate));
  const count = (status: VirtualNamingResult["status"]) => results.filter((r) => r.status === status).length;
  const statusText = { generated: "namingGenerated", unchanged: "namingUnchanged", skipped: "namingSkipped" } as const;

  const resultRow = (r: VirtualNamingResult) => {
    const reason = namingIssueText(r);
    const exists = nodeExists(model.result, r.subsetId);
    return (
      <li key={r.subsetId} className={styles.resultRow} data-status={r.status}>
        <Button variant="link" size="sm" disabled={!exists} title={t("virtualSheetSetEditor.locateSubset")} onClick={() => onLocate(r.subsetId)}>
          {r.status === "generated" ? `${r.oldName} → ${r.newName}` : r.oldName}
        </Button>
        <span className={styles.resultStatus}>{t(`virtualSheetSetEditor.${statusText[r.status] ?? "namingSkipped"}`)}</span>
        {reason && <span className={styles.resultReason}>{t(`virtualSheetSetEditor.${reason}`)}</span>}
        {(r.code || r.message) && (
          <details className={styles.resultDetails}>
            <summary>{t("virtualSheetSetEditor.namingDetails")}</summary>
            <span className={styles.mono}>{[r.code, r.message].filter(Boolean).join(" · ")}</span>
          </details>
        )}
      </li>
    );
  };

  const variableOptions = sheetSetNameVariables.map((v) => ({ value: v.id, label: getVariableDefinition(model.locale, v.id).title || v.id }));
  const transformOptions = [
    { value: "", label: translate(model.locale, "variable", "transforms.none") },
    ...textTransformNames.map((name) => ({ value: name, label: translate(model.locale, "variable", `transforms.${name}`) })),
  ];

  return (
    <section className={styles.naming} aria-labelledby="virtual-naming-title">
      <h3 id="virtual-naming-title" className={styles.panelTitle}>
        {t("virtualSheetSetEditor.namingTitle")}
        <span className={styles.help} title={[1, 2, 3].map((n) => t(`virtualSheetSetEditor.expressionHelpStep${n as 1 | 2 | 3}`)).join("\n")}>
          <CircleQuestionMark size={14} aria-label={t("virtualSheetSetEditor.expressionHelpTitle")} />
        </span>
      </h3>
      <p className={styles.hint}>{t("virtualSheetSetEditor.namingSubsetCount", { count: model.topLevelSubsets })}</p>
      {model.view === "initial" && <p className={styles.hint}>{t("virtualSheetSetEditor.namingDraftHint")}</p>}
      <label className={styles.field}>
        <span className={styles.fieldLabel}>{t("virtualSheetSetEditor.expressionLabel")}</span>
        {expressionText !== "" && <ExpressionPreview expression={expressionText} />}
        <textarea
          ref={fieldRef}
          className={`${styles.textArea} ${styles.mono}`}
          value={expressionText}
          disabled={!canEditNaming}
          aria-invalid={!!exprError || undefined}
          spellCheck={false}
          onFocus={model.beginTextEdit}
          onBlur={() => {
            remember();
            model.commitPending();
          }}
          onChange={(e) => {
            setExpression(e.target.value.replace(/[\r\n]+/g, ""));
            caret.current = [e.target.selectionStart ?? 0, e.target.selectionEnd ?? 0];
          }}
          onClick={remember}
          onKeyUp={remember}
          onDoubleClick={(e) => {
            const at = findTokenAtCaret(expressionText, e.currentTarget.selectionStart ?? 0);
            if (at) {
              e.currentTarget.setSelectionRange(at[0], at[1]);
              caret.current = at;
            }
          }}
        />
      </label>
      <p className={styles.helpLine} data-error={exprError ? "true" : undefined} role={exprError ? "alert" : undefined}>
        {helpLine}
      </p>
      {!readOnly && (
        <div className={styles.insertRow}>
          <Button size="sm" disabled={!canEditNaming} onClick={() => insert(namingToken("sheetset.name", ""))}>
            {t("virtualSheetSetEditor.commonSheetSet")}
          </Button>
          <Button size="sm" disabled={!canEditNaming} onClick={() => insert(namingToken("sheet.name", ""))}>
            {t("virtualSheetSetEditor.commonLayout")}
          </Button>
          <Button
            size="sm"
            disabled={!canEditNaming}
            onClick={() => {
              setNaming((n) => ({ ...n, advancedOpen: true }));
              setTimeout(() => document.getElementById(BLOCK_NAME_FIELD_ID)?.focus(), 0);
            }}
          >
            {t("virtualSheetSetEditor.commonBlock")}
          </Button>
        </div>
      )}
      {!readOnly && (
        <details className={styles.details} open={naming.advancedOpen} onToggle={(e) => setNaming((n) => ({ ...n, advancedOpen: (e.currentTarget as HTMLDetailsElement).open }))}>
          <summary>{t("virtualSheetSetEditor.advancedNaming")}</summary>
          <div className={styles.advancedGrid}>
            <Select ariaLabel={t("virtualSheetSetEditor.namingVariable")} value={naming.variable} options={variableOptions} onChange={(v) => setNaming((n) => ({ ...n, variable: v }))} />
            <Select ariaLabel={t("virtualSheetSetEditor.namingTransform")} value={naming.transform} options={transformOptions} onChange={(v) => setNaming((n) => ({ ...n, transform: v }))} />
            <Button size="sm" disabled={!canEditNaming} onClick={() => insert(namingToken(naming.variable, naming.transform))}>
              {t("virtualSheetSetEditor.insertVariable")}
            </Button>
            <TextField
              id={BLOCK_NAME_FIELD_ID}
              aria-label={t("virtualSheetSetEditor.namingBlock")}
              placeholder={t("virtualSheetSetEditor.namingBlock")}
              value={naming.blockName}
              onChange={(e) => setNaming((n) => ({ ...n, blockName: e.target.value }))}
            />
            <TextField
              aria-label={t("virtualSheetSetEditor.namingAttribute")}
              placeholder={t("virtualSheetSetEditor.namingAttribute")}
              value={naming.attributeTag}
              onChange={(e) => setNaming((n) => ({ ...n, attributeTag: e.target.value }))}
            />
            <Select ariaLabel={t("virtualSheetSetEditor.blockValueTransform")} value={naming.blockTransform} options={transformOptions} onChange={(v) => setNaming((n) => ({ ...n, blockTransform: v }))} />
            <Button
              size="sm"
              disabled={!canEditNaming || naming.blockName.trim() === "" || naming.attributeTag.trim() === ""}
              onClick={() => insert(namingToken(blockTokenId(naming.blockName, naming.attributeTag), naming.blockTransform))}
            >
              {t("virtualSheetSetEditor.insertAttribute")}
            </Button>
          </div>
        </details>
      )}
      <div className={styles.generateRow}>
        <Button variant="primary" busy={model.busy === "generating"} disabled={!model.canGenerate} onClick={() => void model.generate()}>
          {model.busy === "generating" ? t("virtualSheetSetEditor.generatingNames") : t("virtualSheetSetEditor.generateNames")}
        </Button>
        <p className={styles.hint}>{t("virtualSheetSetEditor.namingPreviewHint")}</p>
      </div>
      {results.length > 0 && (
        <div className={styles.results} data-testid="naming-results">
          <p className={styles.resultSummary}>
            {t("virtualSheetSetEditor.namingSummary", { generated: count("generated"), unchanged: count("unchanged"), skipped: count("skipped") })}
          </p>
          {model.present.diagnosticsStale && <p className={styles.staleLine}>{t("virtualSheetSetEditor.namingStale")}</p>}
          {review.length > 0 && (
            <>
              <h4 className={styles.resultHeading}>{t("virtualSheetSetEditor.namingIssues", { count: review.length })}</h4>
              <ul className={styles.resultList}>{review.map(resultRow)}</ul>
            </>
          )}
          {fine.length > 0 && (
            <details className={styles.details} open={naming.successOpen} onToggle={(e) => setNaming((n) => ({ ...n, successOpen: (e.currentTarget as HTMLDetailsElement).open }))}>
              <summary>{t("virtualSheetSetEditor.namingSuccessDetails", { count: fine.length })}</summary>
              <ul className={styles.resultList}>{fine.map(resultRow)}</ul>
            </details>
          )}
        </div>
      )}
    </section>
  );
}
