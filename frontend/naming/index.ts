export { useNamingModalStore, initialNamingModalFields, type NamingModalState } from "./editor/namingModalStore";
export * from "./engine";
export { mapTemplatesToRules, templateToRule, type NamingTemplate, type MappedRules } from "./library/templates";
export { NamingRulesLibraryPage } from "./library/NamingRulesLibraryPage";
export { NamingConfigModal } from "./editor/NamingConfigModal";
export { VariableLibrary } from "./variables/VariableLibrary";
export { NamingConfigModalProvider, useNamingConfigModal, type NamingConfigModalValue } from "./variables/NamingConfigModalProvider";
