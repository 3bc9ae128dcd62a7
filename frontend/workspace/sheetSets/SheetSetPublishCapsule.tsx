import { Check, Loader2, SlidersHorizontal } from "lucide-react";
import type { ReactNode } from "react";

import { catalogueText } from "./catalogueText";
import { sheetSetCapsuleLine } from "./publishCapsuleState";
import type { SheetSetPublishValue } from "./SheetSetPublishPage";
import { sheetSetText } from "./texts";
import capsule from "../overrides/AdvancedConfigPanel.module.css";

export interface SheetSetPublishCapsuleProps {
  v: Pick<
    SheetSetPublishValue,
    "lang" | "publishSuccess" | "printEntryPhase" | "isPublishDisabled" | "selectedCount" | "showAdvConfig" | "setShowAdvConfig"
    | "handleStartPublish" | "advConfigRef"
  >;
  /** The run's plot settings panel above the bar; it shows itself while open. */
  advancedPanel: ReactNode;
}

/** The publish bar of the sheet-set page: state line, publish button and the plot settings toggle. */
export function SheetSetPublishCapsule({ v, advancedPanel }: SheetSetPublishCapsuleProps) {
  const { lang } = v;
  const line = sheetSetCapsuleLine(v);
  const text =
    line.key === "completed" ? sheetSetText("publishCompleted", lang)
    : line.key === "checking" ? sheetSetText("checkingSets", lang)
    : line.key === "publishing" ? sheetSetText("publishingSets", lang)
    : line.key === "disabled" ? catalogueText(lang, "sheetsetUi.selectBeforePublish")
    : line.key === "publishNow" ? catalogueText(lang, "sheetsetUi.publishNow")
    : catalogueText(lang, "sheetsetUi.publishSelected", { count: "count" in line ? line.count : 0 });
  return (
    <div ref={v.advConfigRef} className={capsule.capsuleDock}>
      {advancedPanel}
      <div className={capsule.capsule} data-action-capsule="true" role="toolbar" aria-label={catalogueText(lang, "sheetsetUi.publishShortcut")}>
        <span className={capsule.state} role="status" aria-live="polite" data-tone={v.publishSuccess ? "success" : undefined}>
          {line.busy ? <Loader2 size={14} aria-hidden className={capsule.spin} /> : v.publishSuccess ? <Check size={14} aria-hidden /> : null}
          <span className={capsule.stateText} title={text}>{text}</span>
        </span>
        <button
          type="button"
          className={capsule.publish}
          disabled={v.publishSuccess || v.isPublishDisabled}
          aria-busy={line.busy || undefined}
          onClick={() => {
            v.setShowAdvConfig(false);
            void v.handleStartPublish();
          }}
        >
          {catalogueText(lang, "sheetsetUi.publishShortcut")}
        </button>
        <button
          type="button"
          className={capsule.toggle}
          aria-pressed={v.showAdvConfig}
          aria-expanded={v.showAdvConfig}
          data-advanced-config-trigger="true"
          onClick={() => v.setShowAdvConfig(!v.showAdvConfig)}
        >
          <SlidersHorizontal size={14} aria-hidden />
          {sheetSetText("advancedToggle", lang)}
        </button>
      </div>
    </div>
  );
}
