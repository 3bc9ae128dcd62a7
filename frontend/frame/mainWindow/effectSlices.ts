// The frame's effect slices: they receive the merged main-window record and return nothing.
// Their rules come with the home page (the recognition visit) and the shortcuts.

export function useRecognitionVisitSlice(_state: object): void {}

export function useShortcutsSlice(_state: object): void {}
