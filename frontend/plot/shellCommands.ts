// The shell commands of the Plot client. Only plot/ calls them.
import type { PlotRuntimeDescriptor, PlotServiceStatus } from "./types";

declare module "../frame/bridge/commands" {
  interface ShellCommands {
    ensure_plot_service: { args: undefined; result: PlotRuntimeDescriptor };
    get_plot_service_status: { args: undefined; result: PlotServiceStatus };
  }
}

export {};
