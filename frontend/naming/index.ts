// The naming area's engine surface: the expression engine, the rule templates and the editor's
// store. Its components are in ui.ts, so importing a naming function loads no page.
export { useNamingModalStore, initialNamingModalFields, type NamingModalState } from "./editor/namingModalStore";
export * from "./engine";
export { mapTemplatesToRules, templateToRule, type NamingTemplate, type MappedRules } from "./library/templates";
export { NamingConfigModalProvider, useNamingConfigModal, type NamingConfigModalValue } from "./variables/NamingConfigModalProvider";
