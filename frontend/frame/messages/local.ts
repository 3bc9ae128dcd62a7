// Small text tables kept beside their code, chosen by the short language code.
import type { ShortLanguageCode } from "./locale";

export interface LocalTextEntry {
  en: string;
  zh: string;
  zht: string;
}

export type LocalTextTable<K extends string = string> = Readonly<Record<K, LocalTextEntry>>;

const tables = new WeakSet<object>();

/** Declares a local table; the catalogue test finds the tables exported from `texts.ts` files through this mark. */
export function defineLocalTexts<K extends string>(entries: Record<K, LocalTextEntry>): LocalTextTable<K> {
  tables.add(entries);
  return entries;
}

export function isLocalTextTable(value: unknown): value is LocalTextTable {
  return typeof value === "object" && value !== null && tables.has(value);
}

/** English for "en" or "en-US"; Traditional for "zht" or "zh-TW"; otherwise Simplified (also for an unknown code). */
export function localText<K extends string>(table: LocalTextTable<K>, key: K, lang: ShortLanguageCode | string): string {
  const entry = table[key];
  if (lang === "en" || lang === "en-US") return entry.en;
  if (lang === "zht" || lang === "zh-TW") return entry.zht;
  return entry.zh;
}
