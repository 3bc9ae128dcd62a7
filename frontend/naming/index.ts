export { useNamingModalStore, initialNamingModalFields, type NamingModalState } from "./editor/namingModalStore";
