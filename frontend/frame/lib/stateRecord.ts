// A record of plain state fields, each with a setter named like its key with "set" in
// front. The main-window slices build their flags and values with it, so a slice's key
// list and its setters cannot drift apart.
import { useMemo, useState, type Dispatch, type SetStateAction } from "react";

export type Setters<T> = {
  [K in keyof T & string as `set${Capitalize<K>}`]: Dispatch<SetStateAction<T[K]>>;
};

export type StateRecord<T> = T & Setters<T>;

export function setterName(key: string): string {
  return `set${key.charAt(0).toUpperCase()}${key.slice(1)}`;
}

export function useStateRecord<T extends object>(initial: () => T): StateRecord<T> {
  const [state, setState] = useState(initial);
  const setters = useMemo(() => {
    const out: Record<string, Dispatch<SetStateAction<unknown>>> = {};
    for (const key of Object.keys(state)) {
      out[setterName(key)] = (action) =>
        setState((s) => {
          const prev = (s as Record<string, unknown>)[key];
          const next = typeof action === "function" ? (action as (p: unknown) => unknown)(prev) : action;
          return Object.is(next, prev) ? s : { ...s, [key]: next };
        });
    }
    return out as Setters<T>;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key set is fixed by the first state; setters keep their identity for the record's life
  }, []);
  return useMemo(() => ({ ...state, ...setters }), [state, setters]);
}
