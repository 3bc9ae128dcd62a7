import { useMemo, useRef, type RefObject } from "react";

import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";

interface OverrideFields {
  showAdvConfig: boolean;
}

export type OverridesSlice = StateRecord<OverrideFields> & {
  advConfigRef: RefObject<HTMLDivElement | null>;
};

export function useOverridesSlice(): OverridesSlice {
  const fields = useStateRecord<OverrideFields>(() => ({ showAdvConfig: false }));
  const advConfigRef = useRef<HTMLDivElement | null>(null);
  return useMemo(() => ({ ...fields, advConfigRef }), [fields]);
}
