// Plain setters for a store's fields, named like each key with "set" in front.
import { setterName } from "./stateRecord";

/** Store setters take the new value only. */
export type StoreSetters<T> = {
  [K in keyof T & string as `set${Capitalize<K>}`]: (value: T[K]) => void;
};

export function fieldSetters<T extends object>(set: (partial: Partial<T>) => void, fields: T): StoreSetters<T> {
  const out: Record<string, (value: unknown) => void> = {};
  for (const key of Object.keys(fields)) out[setterName(key)] = (value) => set({ [key]: value } as Partial<T>);
  return out as StoreSetters<T>;
}
