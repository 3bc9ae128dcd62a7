import { localeFromShortCode, type LocaleCode } from "../messages/locale";
import { translate } from "../messages/translate";
import type { MessageValues } from "../messages/translate";
import type { MessageKey } from "../messages/registry";

/** The settings pages take their texts for `lang`; a missing or unknown code counts as "zh". */
export function settingsLocale(lang: string | undefined): LocaleCode {
  return lang === "en" || lang === "zht" ? localeFromShortCode(lang) : "zh-CN";
}

export function settingsT(lang: string | undefined) {
  const locale = settingsLocale(lang);
  return (key: MessageKey, values?: MessageValues) => translate(locale, "common", key, values);
}
