// The Plot origin binding: the page talks only to the loopback origin the shell returned.
import { inShell, invoke } from "../frame/bridge/bridge";
import "./shellCommands";
import type { PlotRuntimeDescriptor } from "./types";

const SHELL_ORIGIN = /^http:\/\/127\.0\.0\.1:[0-9]+$/;
const DEV_ORIGIN = /^http:\/\/(127\.0\.0\.1|localhost):[0-9]+$/;

export interface PlotOriginBinding {
  bindPlotRuntime(descriptor: Pick<PlotRuntimeDescriptor, "origin">): string;
  resetPlotOrigin(): void;
  ensurePlotOrigin(force?: boolean): Promise<string>;
  getPlotOrigin(): string;
}

export function createPlotOriginBinding(devOrigin: string = ""): PlotOriginBinding {
  let origin = "";
  let bound = false;

  const bindPlotRuntime = (descriptor: Pick<PlotRuntimeDescriptor, "origin">) => {
    const candidate = typeof descriptor?.origin === "string" ? descriptor.origin : String(descriptor?.origin);
    if (!SHELL_ORIGIN.test(candidate)) {
      throw new Error(`Plot returned an invalid origin: ${candidate}`);
    }
    origin = candidate;
    bound = true;
    return origin;
  };

  return {
    bindPlotRuntime,
    resetPlotOrigin() {
      origin = "";
      bound = false;
    },
    async ensurePlotOrigin(force = false) {
      if (bound && !force) return origin;
      if (inShell()) return bindPlotRuntime(await invoke("ensure_plot_service"));
      const dev = devOrigin.endsWith("/") ? devOrigin.slice(0, -1) : devOrigin;
      if (!DEV_ORIGIN.test(dev)) {
        throw new Error(
          "The development Plot origin setting must identify a loopback Plot service (http://127.0.0.1:<port> or http://localhost:<port>).",
        );
      }
      origin = dev;
      bound = true;
      return origin;
    },
    getPlotOrigin: () => (bound ? origin : ""),
  };
}

const defaultBinding = createPlotOriginBinding(
  (import.meta.env.VITE_PELVAR_DEV_PLOT_ORIGIN as string | undefined) ?? "",
);

export const bindPlotRuntime = defaultBinding.bindPlotRuntime;
export const resetPlotOrigin = defaultBinding.resetPlotOrigin;
export const ensurePlotOrigin = defaultBinding.ensurePlotOrigin;
export const getPlotOrigin = defaultBinding.getPlotOrigin;
