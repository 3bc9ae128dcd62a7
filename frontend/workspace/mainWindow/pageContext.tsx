// One context per page: a provider that takes the page's values and a hook that reads them
// and names the provider when used outside it.
import { createContext, createElement, useContext, type ReactNode } from "react";

export interface PageProviderProps<V> {
  value: V;
  children?: ReactNode;
}

export function createPageContext<V>(providerName: string) {
  const Context = createContext<V | null>(null);
  function Provider({ value, children }: PageProviderProps<V>) {
    return createElement(Context.Provider, { value }, children);
  }
  Provider.displayName = providerName;
  function usePage(): V {
    const value = useContext(Context);
    if (value === null) throw new Error(`Page components must be used within ${providerName}`);
    return value;
  }
  return { Provider, usePage };
}
