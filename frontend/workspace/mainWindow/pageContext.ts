// One context per workspace page: the provider takes the page's values.
import { createRequiredContext } from "../../frame/lib/requiredContext";

export function createPageContext<V>(providerName: string) {
  const { Provider, useRequired } = createRequiredContext<V>(providerName, `Page components must be used within ${providerName}`);
  return { Provider, usePage: useRequired };
}
