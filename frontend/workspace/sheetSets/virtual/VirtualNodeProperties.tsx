import { useId, useLayoutEffect, useRef, type ChangeEvent } from "react";

import { Button } from "../../../frame/widgets/Button";
import {
  dissolveSubset,
  parentOf,
  removeMissingSheet,
  renameNode,
  ROOT_ID,
  sheetCountsOf,
  sheetNodeNameOf,
  sheetOf,
  sheetTitleOf,
  subsetOf,
  updateSheet,
} from "./virtualDocument";
import type { VirtualEditorModel } from "./useVirtualEditor";
import styles from "./VirtualSheetSetEditor.module.css";

/** Marks the field that a rename opens. */
export const NAME_FIELD_SELECTOR = "[data-name-field]";

/** A text area that grows with its content, at least 54 px high. */
function GrowingText(props: {
  nameField?: boolean;
  label: string;
  value: string;
  disabled: boolean;
  invalid?: boolean;
  onFocus(): void;
  onBlur(): void;
  onChange(value: string): void;
}) {
  const ref = useRef<HTMLTextAreaElement | null>(null);
  const id = `virtual-field-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  useLayoutEffect(() => {
    const area = ref.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${Math.max(54, area.scrollHeight)}px`;
  }, [props.value]);
  return (
    <div className={styles.field}>
      <label htmlFor={id} className={styles.fieldLabel}>
        {props.label}
      </label>
      <textarea
        ref={ref}
        id={id}
        data-name-field={props.nameField || undefined}
        className={styles.textArea}
        value={props.value}
        disabled={props.disabled}
        aria-invalid={props.invalid || undefined}
        onFocus={props.onFocus}
        onBlur={props.onBlur}
        onChange={(e: ChangeEvent<HTMLTextAreaElement>) => props.onChange(e.target.value.replace(/[\r\n]+/g, " "))}
      />
    </div>
  );
}

function Line({ label, value, mono = false }: { label: string; value: string; mono?: boolean }) {
  return (
    <>
      <dt>{label}</dt>
      <dd className={mono ? styles.mono : undefined} title={value}>
        {value || "—"}
      </dd>
    </>
  );
}

export function VirtualNodeProperties({ model }: { model: VirtualEditorModel }) {
  const { t, shown: doc, selectedId, canEditStructure, readOnly } = model;
  const editable = canEditStructure;
  const afterRemoval = (id: string) => model.select(parentOf(model.result, id) ?? ROOT_ID);
  const sheet = sheetOf(doc, selectedId);
  const subset = subsetOf(doc, selectedId);
  const type = selectedId === ROOT_ID ? "rootType" : subset ? "subsetType" : "sheetType";
  const heading = t("virtualSheetSetEditor.propertiesForType", { type: t(`virtualSheetSetEditor.${type}`) });
  const pages = (count: number) => t("virtualSheetSetEditor.pageCount", { count });

  if (sheet) {
    const title = sheetTitleOf(sheet);
    return (
      <section className={styles.properties} aria-label={heading}>
        <h3 className={styles.panelTitle}>{heading}</h3>
        <GrowingText
          nameField
          label={t("virtualSheetSetEditor.sheetTitle")}
          value={title}
          disabled={!editable}
          invalid={sheet.titleOverride !== null && sheet.titleOverride.trim() === ""}
          onFocus={model.beginTextEdit}
          onBlur={model.commitPending}
          onChange={(v) => model.textEdit((d) => updateSheet(d, sheet.id, { titleOverride: v }))}
        />
        <div className={styles.titleState}>
          <span>{sheet.titleOverride === null ? t("virtualSheetSetEditor.followsLayout") : t("virtualSheetSetEditor.customTitle")}</span>
          {sheet.titleOverride !== null && editable && (
            <Button size="sm" onClick={() => model.structuralEdit((d) => updateSheet(d, sheet.id, { titleOverride: null }))}>
              {t("virtualSheetSetEditor.useLayoutName")}
            </Button>
          )}
        </div>
        <GrowingText
          label={t("virtualSheetSetEditor.sheetNumber")}
          value={sheet.number}
          disabled={!editable}
          onFocus={model.beginTextEdit}
          onBlur={model.commitPending}
          onChange={(v) => model.textEdit((d) => updateSheet(d, sheet.id, { number: v }))}
        />
        <dl className={styles.grid}>
          <Line label={t("virtualSheetSetEditor.sheetDisplayName")} value={sheetNodeNameOf(sheet)} />
          <Line label={t("virtualSheetSetEditor.sheetName")} value={sheet.layoutName} />
          <Line label={t("virtualSheetSetEditor.status")} value={sheet.isMissing ? t("virtualSheetSetEditor.missingStatus") : t("virtualSheetSetEditor.availableStatus")} />
        </dl>
        <details className={styles.details}>
          <summary>{t("virtualSheetSetEditor.sourceDetails")}</summary>
          <dl className={styles.grid}>
            <Line label={t("virtualSheetSetEditor.layoutHandle")} value={sheet.layoutHandle} mono />
            <Line label={t("virtualSheetSetEditor.sourceDrawing")} value={doc.dwgPath} mono />
          </dl>
        </details>
        {sheet.isMissing && !readOnly && (
          <div className={styles.dangerBlock}>
            <Button
              variant="dangerLabel"
              disabled={!editable}
              onClick={() => {
                afterRemoval(sheet.id);
                model.structuralEdit((d) => removeMissingSheet(d, sheet.id));
              }}
            >
              {t("virtualSheetSetEditor.removeMissing")}
            </Button>
            <p className={styles.hint}>{t("virtualSheetSetEditor.missingHint")}</p>
          </div>
        )}
      </section>
    );
  }

  const id = subset ? subset.id : ROOT_ID;
  const counts = sheetCountsOf(doc, id);
  return (
    <section className={styles.properties} aria-label={heading}>
      <h3 className={styles.panelTitle}>{heading}</h3>
      <GrowingText
        nameField
        label={t("virtualSheetSetEditor.name")}
        value={subset ? subset.name : doc.name}
        disabled={!editable}
        invalid={(subset ? subset.name : doc.name).trim() === ""}
        onFocus={model.beginTextEdit}
        onBlur={model.commitPending}
        onChange={(v) => model.textEdit((d) => renameNode(d, id, v))}
      />
      <dl className={styles.grid}>
        <Line label={t("virtualSheetSetEditor.availablePages")} value={pages(counts.available)} />
        <Line label={t("virtualSheetSetEditor.missing")} value={pages(counts.missing)} />
        {!subset && <Line label={t("virtualSheetSetEditor.sourceDrawing")} value={doc.dwgPath} mono />}
      </dl>
      {subset && !readOnly && (
        <div className={styles.dangerBlock}>
          <Button
            variant="dangerLabel"
            disabled={!editable}
            onClick={() => {
              afterRemoval(subset.id);
              model.structuralEdit((d) => dissolveSubset(d, subset.id));
            }}
          >
            {t("virtualSheetSetEditor.dissolveSubset")}
          </Button>
          <p className={styles.hint}>{t("virtualSheetSetEditor.dissolveHint")}</p>
        </div>
      )}
    </section>
  );
}
