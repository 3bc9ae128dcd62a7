// The naming area's components, for the layer that mounts them.
export { NamingRulesLibraryPage } from "./library/NamingRulesLibraryPage";
export { NamingConfigModal } from "./editor/NamingConfigModal";
export { VariableLibrary } from "./variables/VariableLibrary";
