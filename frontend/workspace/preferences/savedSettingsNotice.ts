// The toast that confirms saved print defaults: one sentence per field, in a fixed order.
import { translate } from "../../frame/messages/translate";
import type { LocaleCode } from "../../frame/messages/locale";
import type { PaperRecord } from "../../plot/types";
import type { AutosavePatch } from "./printSettingsAutosave";

const order = ["saveDir", "printer", "paper", "style", "outputMode"] as const;

export function savedSettingsText(
  saved: AutosavePatch,
  locale: LocaleCode,
  paperLabels: Readonly<Record<string, string>>,
  cadPapers: readonly PaperRecord[] = [],
): string {
  const t = (key: string) => translate(locale, "common", key);
  const shown = (field: (typeof order)[number], value: string): string => {
    if (value === "") return t(field === "saveDir" ? "printSettingsSavedNotice.cleared" : "printSettingsSavedNotice.notSet");
    if (field === "paper") return paperLabels[value] || cadPapers.find((p) => p.canonicalName === value)?.localeName || value;
    if (field === "outputMode" && value === "single") return t("modeSingle");
    if (field === "outputMode" && value === "merge") return t("modeMerge");
    return value;
  };
  const parts = order
    .filter((field) => saved[field] !== undefined)
    .map((field) => translate(locale, "common", `printSettingsSavedNotice.${field}`, { value: shown(field, saved[field] as string) }));
  return parts.join(`${t("printSettingsSavedNotice.separator")} `);
}
