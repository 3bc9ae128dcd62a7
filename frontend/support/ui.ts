// The support area's components, for the layer that mounts them.
export { HelpPopover } from "./HelpPopover";
export { NotificationPopover } from "./NotificationPopover";
