// A catalogue text of the sheet-set screens by the main window's short language code.
import { localeFromShortCode } from "../../frame/messages/locale";
import type { MessageKey } from "../../frame/messages/registry";
import { translate, type MessageValues } from "../../frame/messages/translate";

export function catalogueText(lang: string, key: string, values?: MessageValues): string {
  return translate(localeFromShortCode(lang), "common", key as MessageKey, values);
}
