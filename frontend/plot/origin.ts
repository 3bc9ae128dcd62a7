// The Plot origin binding: the page talks only to the loopback origin the shell returned, and
// holds the service's connection token in memory only (never in the page's storage): the
// service answers nothing else without it.
import { inShell, invoke } from "../frame/bridge/bridge";
import "./shellCommands";
import type { PlotRuntimeDescriptor } from "./types";

const SHELL_ORIGIN = /^http:\/\/127\.0\.0\.1:[0-9]+$/;
const DEV_ORIGIN = /^http:\/\/(127\.0\.0\.1|localhost):[0-9]+$/;

type BoundDescriptor = Pick<PlotRuntimeDescriptor, "origin"> & Partial<Pick<PlotRuntimeDescriptor, "connectionToken">>;

export interface PlotOriginBinding {
  bindPlotRuntime(descriptor: BoundDescriptor): string;
  resetPlotOrigin(): void;
  ensurePlotOrigin(force?: boolean): Promise<string>;
  getPlotOrigin(): string;
  /** The bound service's connection token; empty while unbound or when it has none. */
  getPlotToken(): string;
}

export function createPlotOriginBinding(devOrigin: string = ""): PlotOriginBinding {
  let origin = "";
  let token = "";
  let bound = false;

  const bindPlotRuntime = (descriptor: BoundDescriptor) => {
    const candidate = typeof descriptor?.origin === "string" ? descriptor.origin : String(descriptor?.origin);
    if (!SHELL_ORIGIN.test(candidate)) {
      throw new Error(`Plot returned an invalid origin: ${candidate}`);
    }
    origin = candidate;
    token = typeof descriptor.connectionToken === "string" ? descriptor.connectionToken : "";
    bound = true;
    return origin;
  };

  return {
    bindPlotRuntime,
    resetPlotOrigin() {
      origin = "";
      token = "";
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
      token = "";
      bound = true;
      return origin;
    },
    getPlotOrigin: () => (bound ? origin : ""),
    getPlotToken: () => (bound ? token : ""),
  };
}

const defaultBinding = createPlotOriginBinding(
  (import.meta.env.VITE_PELVAR_DEV_PLOT_ORIGIN as string | undefined) ?? "",
);

export const bindPlotRuntime = defaultBinding.bindPlotRuntime;
export const resetPlotOrigin = defaultBinding.resetPlotOrigin;
export const ensurePlotOrigin = defaultBinding.ensurePlotOrigin;
export const getPlotOrigin = defaultBinding.getPlotOrigin;
export const getPlotToken = defaultBinding.getPlotToken;
