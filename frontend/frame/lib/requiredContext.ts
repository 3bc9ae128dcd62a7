// A context whose reader throws outside its provider: a provider that takes `value` and a
// hook that names the provider in its error.
import { createContext, createElement, useContext, type ReactNode } from "react";

export interface ValueProviderProps<V> {
  value: V;
  children?: ReactNode;
}

export function createRequiredContext<V>(providerName: string, missingMessage: string) {
  const Context = createContext<V | null>(null);
  function Provider({ value, children }: ValueProviderProps<V>) {
    return createElement(Context.Provider, { value }, children);
  }
  Provider.displayName = providerName;
  function useRequired(): V {
    const value = useContext(Context);
    if (value === null) throw new Error(missingMessage);
    return value;
  }
  return { Context, Provider, useRequired };
}
