// Effect slice: keeps the rows' preview names in step with the active naming rule. The
// preview requests come with the current-document page.
export function useNamingPreviewSlice(_state: object): void {}
