export { useNamingModalStore, initialNamingModalFields, type NamingModalState } from "./editor/namingModalStore";
export * from "./engine";
