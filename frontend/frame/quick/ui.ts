// The quick commands, the dock and the first-run guide, for the dialog layer.
export { Onboarding } from "./Onboarding";
export { QuickActionsDock } from "./QuickActionsDock";
export { QuickCommandBar } from "./QuickCommandBar";
