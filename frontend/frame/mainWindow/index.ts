// The frame's slices of the main-window state; the workspace composes them.
export { useAppearanceSlice, type AppearanceSlice, type AppearanceSliceInput } from "./appearanceSlice";
export { useRouteSlice, initialRouteFields, type RouteSlice, type RouteSliceInput, type WorkflowChoice } from "./routeSlice";
export { useChromeSlice, windowStyleOf, type ChromeSlice, type WindowControls, type WindowStyle } from "./chromeSlice";
export { useToastSlice, TOAST_VISIBLE_MS, type ToastSlice, type MainToast } from "./toastSlice";
export { useQuickSlice, initialQuickFields, type QuickSlice } from "./quickSlice";
export { useOverlaysSlice, initialOverlayFields, type OverlaysSlice } from "./overlaysSlice";
export { useRecognitionVisitSlice, useShortcutsSlice } from "./effectSlices";
export { GlobalModalProvider, useGlobalModal, type GlobalModalValue } from "./globalModal";
