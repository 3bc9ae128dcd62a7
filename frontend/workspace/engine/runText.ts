// The progress texts of one print-engine run, in the run's locale.
import { normalizeLocale } from "../../frame/messages/locale";
import { translate, type MessageValues } from "../../frame/messages/translate";

export type RunText = (key: string, values?: MessageValues) => string;

export function runTextOf(locale: string): RunText {
  const normalized = normalizeLocale(locale);
  return (key, values) => translate(normalized, "common", `publishWorkflow.${key}`, values);
}
