// The frame's slices of the main-window state, which the workspace composes, and the dialog
// layer's context. The context's provider is in ui.ts.
export { useAppearanceSlice, type AppearanceSlice, type AppearanceSliceInput } from "./appearanceSlice";
export { useRouteSlice, initialRouteFields, type RouteSlice, type RouteSliceInput, type WorkflowChoice } from "./routeSlice";
export { useChromeSlice, windowStyleOf, type ChromeSlice, type WindowControls, type WindowStyle } from "./chromeSlice";
export { useToastSlice, TOAST_VISIBLE_MS, type ToastSlice, type MainToast } from "./toastSlice";
export { useQuickSlice, initialQuickFields, type QuickSlice } from "./quickSlice";
export { useOverlaysSlice, initialOverlayFields, type OverlaysSlice } from "./overlaysSlice";
export { useRecognitionVisitSlice, useShortcutsSlice } from "./effectSlices";
export { globalModalKeys, useGlobalModal, type GlobalModalValue } from "./globalModal";
