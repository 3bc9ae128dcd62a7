// The account area's components, for the layer that mounts them.
export { UserPopover } from "./UserPopover";
export { LoginBlocker } from "./LoginBlocker";
