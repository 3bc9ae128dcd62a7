// Locale codes of the interface and the short codes older screens still use.

export type LocaleCode = "zh-CN" | "zh-TW" | "en-US";
export type ShortLanguageCode = "zh" | "zht" | "en";

export interface SupportedLocale {
  code: LocaleCode;
  labelKey: `locales.${LocaleCode}`;
}

export const supportedLocales: readonly SupportedLocale[] = [
  { code: "zh-CN", labelKey: "locales.zh-CN" },
  { code: "zh-TW", labelKey: "locales.zh-TW" },
  { code: "en-US", labelKey: "locales.en-US" },
];

const localeCodes: readonly string[] = supportedLocales.map((entry) => entry.code);

/** Exactly one of the three codes, spelled exactly; no normalisation. */
export function isSupportedLocale(value: unknown): value is LocaleCode {
  return typeof value === "string" && localeCodes.includes(value);
}

/**
 * Maps any language tag onto one of the three codes. The tests run in this
 * order and on prefixes, so "zh-hk-x" is Traditional while "zh-Hant" and
 * "zh-SG" fall through to English.
 */
export function normalizeLocale(value: unknown): LocaleCode {
  const tag = (value === undefined || value === null ? "" : String(value)).trim().toLowerCase();
  if (tag === "zht" || tag.startsWith("zh-tw") || tag.startsWith("zh-hk") || tag.startsWith("zh-mo")) {
    return "zh-TW";
  }
  if (tag === "en" || tag.startsWith("en-")) return "en-US";
  if (tag === "zh" || tag === "zh-cn" || tag.startsWith("zh-hans")) return "zh-CN";
  return "en-US";
}

export function shortLanguageCode(locale: string): ShortLanguageCode {
  if (locale === "en-US") return "en";
  if (locale === "zh-TW") return "zht";
  return "zh";
}

export function localeFromShortCode(short: string): LocaleCode {
  if (short === "en") return "en-US";
  if (short === "zht") return "zh-TW";
  return "zh-CN";
}
