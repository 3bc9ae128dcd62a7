// One context per workspace page: the provider takes the page's values.
import { createRequiredContext } from "../../frame/lib/requiredContext";

export function createPageContext<V>(providerName: string, missingMessage = `Page components must be used within ${providerName}`) {
  const { Provider, useRequired } = createRequiredContext<V>(providerName, missingMessage);
  return { Provider, usePage: useRequired };
}
