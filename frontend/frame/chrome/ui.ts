// The chrome's components, for the layer that mounts them and the screens that share the title bar.
export { SidebarDock, type SidebarDockProps } from "./SidebarDock";
export { MainTitleBar } from "./MainTitleBar";
export { ClientConsole } from "./ClientConsole";
export { TitleBar, PRODUCT_NAME, type TitleBarProps, type TitleBarTexts } from "./TitleBar";
