// The message tables of the three locales, compiled into the bundle.
import enCommon from "./en-US/common.json";
import enVariable from "./en-US/variable.json";
import zhCommon from "./zh-CN/common.json";
import zhVariable from "./zh-CN/variable.json";
import zhtCommon from "./zh-TW/common.json";
import zhtVariable from "./zh-TW/variable.json";
import type { LocaleCode, ShortLanguageCode } from "./locale";

/** The shape every locale's `common` table has; en-US defines it. */
export type CommonMessages = typeof enCommon;
export type VariableMessages = typeof enVariable;
export type Namespace = "common" | "variable";

/** Dotted paths of every text below an object type. */
export type LeafPaths<T> = {
  [K in keyof T & string]: T[K] extends string ? K : `${K}.${LeafPaths<T[K]>}`;
}[keyof T & string];

/** Every key of the `common` namespace. */
export type MessageKey = LeafPaths<CommonMessages>;

/** Keys of the `variable` namespace reached by dotted lookup (definitions go through `getVariableDefinition`). */
export type VariableMessageKey = LeafPaths<Omit<VariableMessages, "definitions">>;

export type VariableToken = keyof VariableMessages["definitions"] & string;

export interface VariableDefinition {
  title: string;
  description: string;
}

/** A message table as data: texts and nested sections. */
export interface MessageTree {
  readonly [key: string]: string | MessageTree;
}

export interface LocaleTables {
  common: CommonMessages;
  variable: VariableMessages;
}

// The Chinese tables are checked against the English shape by the catalogue
// test; the assignments below also let the compiler reject a missing section.
export const messageRegistry: Readonly<Record<LocaleCode, LocaleTables>> = {
  "zh-CN": { common: zhCommon, variable: zhVariable },
  "zh-TW": { common: zhtCommon, variable: zhtVariable },
  "en-US": { common: enCommon, variable: enVariable },
};

/** The `common` tables by short code, for screens that read properties directly. */
export const mainI18n: Readonly<Record<ShortLanguageCode, CommonMessages>> = {
  zh: messageRegistry["zh-CN"].common,
  zht: messageRegistry["zh-TW"].common,
  en: messageRegistry["en-US"].common,
};
