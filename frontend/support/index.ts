export { HelpPopover } from "./HelpPopover";
