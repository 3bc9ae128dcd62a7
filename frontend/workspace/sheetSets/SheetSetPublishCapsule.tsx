import type { ReactNode } from "react";

import { PublishCapsuleBar } from "../overrides/PrintCapsule";
import { catalogueText } from "./catalogueText";
import { sheetSetCapsuleLine } from "./publishCapsuleState";
import type { SheetSetPublishValue } from "./SheetSetPublishPage";
import { sheetSetText } from "./texts";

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
    <PublishCapsuleBar
      stateText={text}
      busy={line.busy}
      success={v.publishSuccess}
      disabled={v.publishSuccess || v.isPublishDisabled}
      publishLabel={catalogueText(lang, "sheetsetUi.publishShortcut")}
      advancedLabel={sheetSetText("advancedToggle", lang)}
      showAdvConfig={v.showAdvConfig}
      setShowAdvConfig={v.setShowAdvConfig}
      onPublish={() => void v.handleStartPublish()}
      panel={advancedPanel}
      keepPanelMounted
      panelRef={v.advConfigRef}
    />
  );
}
