export { UpdaterWindow, type UpdaterWindowProps } from "./UpdaterWindow";
export { UpdateNotice, type UpdateNoticeProps } from "./UpdateNotice";
