// The updater's components, for the layer that mounts them.
export { UpdaterWindow } from "./UpdaterWindow";
export { UpdateNotice } from "./UpdateNotice";
