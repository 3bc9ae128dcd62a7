// The updater's components are in ui.ts; what the rest of the application needs of it is their props.
export type { UpdaterWindowProps } from "./UpdaterWindow";
export type { UpdateNoticeProps } from "./UpdateNotice";
