export { useNamingModalStore, initialNamingModalFields, type NamingModalState } from "./editor/namingModalStore";
export * from "./engine";
export { mapTemplatesToRules, templateToRule, type NamingTemplate, type MappedRules } from "./library/templates";
export { NamingRulesLibraryPage } from "./library/NamingRulesLibraryPage";
