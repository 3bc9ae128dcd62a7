import { FolderPlus, Redo2, TriangleAlert, Undo2, X } from "lucide-react";
import { useEffect, useId, type KeyboardEvent } from "react";

import { Button } from "../../../frame/widgets/Button";
import { DialogFrame } from "../../../frame/widgets/DialogFrame";
import { ancestorsOf } from "./structureTree";
import { SubsetNamingPanel } from "./SubsetNamingPanel";
import { useVirtualEditor, type VirtualEditorProps } from "./useVirtualEditor";
import { NAME_FIELD_SELECTOR, VirtualNodeProperties } from "./VirtualNodeProperties";
import { VirtualStructureTree } from "./VirtualStructureTree";
import { addSubset, nodeExists, parentOf, ROOT_ID, sheetCountsOf, subsetOf } from "./virtualDocument";
import styles from "./VirtualSheetSetEditor.module.css";

export type { VirtualEditorProps as VirtualSheetSetEditorProps };

const NAME_FIELD_MARGIN_PX = 12;

function openNameField() {
  setTimeout(() => {
    const field = document.querySelector<HTMLTextAreaElement>(NAME_FIELD_SELECTOR);
    if (!field) return;
    const scroller = field.closest<HTMLElement>("[data-side-scroll]");
    if (scroller) {
      const box = field.getBoundingClientRect();
      const area = scroller.getBoundingClientRect();
      if (box.top < area.top + NAME_FIELD_MARGIN_PX) scroller.scrollTop -= area.top + NAME_FIELD_MARGIN_PX - box.top;
      else if (box.bottom > area.bottom - NAME_FIELD_MARGIN_PX) scroller.scrollTop += box.bottom - area.bottom + NAME_FIELD_MARGIN_PX;
    }
    field.focus();
    field.select();
  }, 0);
}

const isTextInput = (el: Element | null) => !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || (el as HTMLElement).isContentEditable);

/** The modal editor of a drawing's virtual sheet set. */
export function VirtualSheetSetEditor(props: VirtualEditorProps) {
  const model = useVirtualEditor(props);
  const { t, view, readOnly } = model;
  const titleId = `virtual-editor-title-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const closeLocked = model.busy === "saving" || model.busy === "reloading";

  const locate = (id: string, rename: boolean) => {
    if (!nodeExists(model.result, id)) return;
    model.commitPending();
    model.setView("result");
    model.select(id);
    const ancestors = new Set(ancestorsOf(model.result, id));
    model.setCollapsedFor((set) => new Set([...set].filter((x) => !ancestors.has(x))));
    if (rename) {
      model.setTab("properties");
      openNameField();
    } else {
      setTimeout(() => document.querySelector<HTMLElement>(`[data-row-id="${CSS.escape(id)}"]`)?.focus(), 0);
    }
  };

  const newSubset = () => {
    if (!model.canEditStructure) return;
    const selected = model.selectedId;
    const parent = selected === ROOT_ID || subsetOf(model.result, selected) ? selected : parentOf(model.result, selected) ?? ROOT_ID;
    const id = `subset-${crypto.randomUUID()}`;
    model.structuralEdit((d) => addSubset(d, parent, id, t("virtualSheetSetEditor.newSubsetName")));
    model.setCollapsedFor((set) => new Set([...set].filter((x) => x !== parent)));
    model.select(id);
    model.setTab("properties");
    openNameField();
  };

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || isTextInput(document.activeElement)) return;
      const key = e.key.toLowerCase();
      if (key === "z" && !e.shiftKey) model.undo();
      else if (key === "y" || (key === "z" && e.shiftKey)) model.redo();
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [model]);

  const pageCount = sheetCountsOf(model.shown, ROOT_ID).available;
  const footerText = model.message || (model.namesInvalid ? t("virtualSheetSetEditor.nameRequired") : readOnly ? t("virtualSheetSetEditor.readOnlyHint") : t("virtualSheetSetEditor.saveHint"));
  const footerAlert = !!model.message || model.namesInvalid;

  return (
    <DialogFrame
      labelledBy={titleId}
      width={1120}
      belowTitleBar
      className={styles.dialog}
      dismissible={!closeLocked}
      onDismiss={model.close}
    >
      <div className={styles.editor} data-testid="virtual-sheet-set-editor" onKeyDown={(e: KeyboardEvent) => e.key === "Escape" && model.moving && e.preventDefault()}>
        <header className={styles.header}>
          <div className={styles.titleBlock}>
            <h2 id={titleId} className={styles.title} title={model.result.name}>
              {readOnly ? t("virtualSheetSetEditor.viewTitle") : t("virtualSheetSetEditor.editTitle")} · {model.result.name}
            </h2>
            <span className={styles.badge}>{t("virtualSheetSetEditor.badge")}</span>
          </div>
          <div className={styles.toolbar}>
            <div className={styles.segment} role="radiogroup" aria-label={t("virtualSheetSetEditor.structureView")}>
              {(["result", "initial"] as const).map((v) => (
                <button
                  key={v}
                  type="button"
                  role="radio"
                  aria-checked={view === v}
                  disabled={v === "initial" && !model.initial}
                  title={v === "initial" && !model.initial ? t("virtualSheetSetEditor.initialUnavailable") : undefined}
                  onClick={() => model.setView(v)}
                >
                  {v === "result" ? t("virtualSheetSetEditor.resultView") : t("virtualSheetSetEditor.initialView")}
                </button>
              ))}
            </div>
            {!readOnly && (
              <>
                <Button variant="ghost" size="sm" icon={<Undo2 size={16} aria-hidden />} aria-label={t("virtualSheetSetEditor.undo")} title={t("virtualSheetSetEditor.undo")} disabled={!model.canUndo} onClick={model.undo} />
                <Button variant="ghost" size="sm" icon={<Redo2 size={16} aria-hidden />} aria-label={t("virtualSheetSetEditor.redo")} title={t("virtualSheetSetEditor.redo")} disabled={!model.canRedo} onClick={model.redo} />
                <Button size="sm" icon={<FolderPlus size={14} aria-hidden />} disabled={!model.canEditStructure} onClick={newSubset}>
                  {t("virtualSheetSetEditor.newSubset")}
                </Button>
              </>
            )}
            <span className={styles.pageCount}>{t("virtualSheetSetEditor.pageCount", { count: pageCount })}</span>
            <Button variant="ghost" size="sm" icon={<X size={16} aria-hidden />} aria-label={t("virtualSheetSetEditor.close")} title={t("virtualSheetSetEditor.close")} disabled={closeLocked} onClick={model.close} />
          </div>
        </header>
        {view === "initial" && (
          <div className={styles.banner} data-tone="info">
            <strong>{t("virtualSheetSetEditor.initialReadOnly")}</strong> {t("virtualSheetSetEditor.initialViewHint")}
          </div>
        )}
        {model.conflict && (
          <div className={styles.banner} data-tone="danger" role="alert" data-testid="virtual-conflict">
            <TriangleAlert size={16} aria-hidden />
            <span>{t("virtualSheetSetEditor.conflict")}</span>
          </div>
        )}
        <div className={styles.body}>
          <VirtualStructureTree model={model} onRename={(id) => locate(id, true)} />
          <aside className={styles.side} data-side-scroll>
            <div className={styles.tabs} role="tablist" aria-label={t("virtualSheetSetEditor.operationPanel")}>
              {(["properties", "naming"] as const).map((tab) => (
                <button key={tab} type="button" role="tab" aria-selected={model.tab === tab} onClick={() => model.setTab(tab)}>
                  {tab === "properties" ? t("virtualSheetSetEditor.properties") : t("virtualSheetSetEditor.batchNaming")}
                </button>
              ))}
            </div>
            {model.tab === "properties" ? <VirtualNodeProperties model={model} /> : <SubsetNamingPanel model={model} onLocate={(id) => locate(id, false)} />}
          </aside>
        </div>
        <footer className={styles.footer}>
          <p className={styles.footerText} role={footerAlert ? "alert" : undefined} data-tone={footerAlert ? "danger" : undefined}>
            {footerText}
          </p>
          {model.conflict && (
            <Button busy={model.busy === "reloading"} disabled={model.busy !== null} onClick={() => void model.reload()}>
              {t("virtualSheetSetEditor.reload")}
            </Button>
          )}
          <Button disabled={closeLocked} onClick={model.close}>
            {readOnly ? t("virtualSheetSetEditor.close") : t("virtualSheetSetEditor.cancel")}
          </Button>
          {!readOnly && (
            <Button variant="primary" busy={model.busy === "saving"} disabled={!model.canSave} onClick={() => void model.save()}>
              {model.busy === "saving" ? t("virtualSheetSetEditor.saving") : t("virtualSheetSetEditor.save")}
            </Button>
          )}
        </footer>
      </div>
    </DialogFrame>
  );
}
