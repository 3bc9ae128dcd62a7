// Message lookup with its fall-backs: the locale's text, then English, then the key.
import { useMemo } from "react";

import { useAppUIStore } from "../appearance/appUIStore";
import { messageRegistry } from "./registry";
import type { MessageKey, MessageTree, Namespace, VariableDefinition, VariableMessageKey } from "./registry";
import type { LocaleCode } from "./locale";

export type MessageValue = string | number | boolean | bigint | null | undefined;
export type MessageValues = Readonly<Record<string, MessageValue>>;

const placeholderPattern = /\{([^}]+)\}/g;

/**
 * Replaces every `{name}` whose name has a defined value; the others stay as
 * written, braces included. One pass, so a value that itself looks like a
 * placeholder is never expanded again.
 */
export function interpolate(text: string, values?: MessageValues): string {
  if (!values) return text;
  return text.replace(placeholderPattern, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = values[name];
    if (value === undefined) return whole;
    return value === null ? "null" : String(value);
  });
}

/** Walks a dotted key; only a text at the end counts. */
export function lookupText(table: unknown, key: string): string | undefined {
  let current: unknown = table;
  for (const part of key.split(".")) {
    if (current === null || typeof current !== "object") return undefined;
    if (!Object.prototype.hasOwnProperty.call(current, part)) return undefined;
    current = (current as MessageTree)[part];
  }
  return typeof current === "string" ? current : undefined;
}

// One plural rule set per locale: building one is far dearer than asking it, and counts are
// translated on every render of a list's header.
const pluralRules = new Map<LocaleCode, Intl.PluralRules>();
function pluralForm(locale: LocaleCode, count: number): string {
  let rules = pluralRules.get(locale);
  if (!rules) pluralRules.set(locale, (rules = new Intl.PluralRules(locale)));
  return rules.select(count);
}

export function translate(locale: LocaleCode, ns: "common", key: MessageKey, values?: MessageValues): string;
export function translate(locale: LocaleCode, ns: "variable", key: VariableMessageKey, values?: MessageValues): string;
export function translate(locale: LocaleCode, ns: Namespace, key: string, values?: MessageValues): string;
export function translate(locale: LocaleCode, ns: Namespace, key: string, values?: MessageValues): string {
  // A numeric count picks the key's plural form of the locale ("rules.count_one"), where the
  // table has one; the plain key is the form for every other count.
  const count = values?.count;
  if (typeof count === "number") {
    const form = `${key}_${pluralForm(locale, count)}`;
    const plural = lookupText(messageRegistry[locale]?.[ns], form) ?? lookupText(messageRegistry["en-US"][ns], form);
    if (plural) return interpolate(plural, values);
  }
  const own = lookupText(messageRegistry[locale]?.[ns], key);
  if (own) return interpolate(own, values);
  const english = lookupText(messageRegistry["en-US"][ns], key);
  if (english) return interpolate(english, values);
  return interpolate(key, values);
}

/**
 * Tokens contain dots, so definitions are read by token, not by a dotted key.
 * A missing entry falls back to Simplified Chinese, then to the token itself.
 */
export function getVariableDefinition(locale: LocaleCode, token: string): VariableDefinition {
  const read = (code: LocaleCode): VariableDefinition | undefined => {
    const definitions = messageRegistry[code]?.variable.definitions as Readonly<Record<string, VariableDefinition>> | undefined;
    if (!definitions || !Object.prototype.hasOwnProperty.call(definitions, token)) return undefined;
    return definitions[token];
  };
  return read(locale) ?? read("zh-CN") ?? { title: token, description: "" };
}

export interface Translation<K extends string> {
  locale: LocaleCode;
  t: (key: K, values?: MessageValues) => string;
}

/**
 * `translate` bound to the window's current locale and one namespace. The
 * component re-renders when the locale changes, and `t` keeps its identity
 * until the locale or the namespace does.
 */
export function useTranslation(ns?: "common"): Translation<MessageKey>;
export function useTranslation(ns: "variable"): Translation<VariableMessageKey>;
export function useTranslation(ns: Namespace = "common"): Translation<string> {
  const locale = useAppUIStore((state) => state.locale);
  return useMemo(
    () => ({ locale, t: (key: string, values?: MessageValues) => translate(locale, ns, key, values) }),
    [locale, ns],
  );
}
