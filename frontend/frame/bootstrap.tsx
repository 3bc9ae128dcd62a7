import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MotionConfig } from "framer-motion";
import { QueryClientProvider } from "@tanstack/react-query";

import { AppRoot } from "./AppRoot";
import { useAppUIStore } from "./appearance/appUIStore";
import { loadBootPreferences } from "./appearance/bootLocale";
import { applyTheme, readStoredThemeMode } from "./appearance/theme";
import { ThemeSync } from "./appearance/ThemeSync";
import { inShell, windowLabel } from "./bridge/bridge";
import { startLaunchIntake } from "./launchIntake";
import { appQueryClient } from "../plot/query/queryClient";
import { UpdaterWindow } from "../updater/ui";

import "./styles/global.css";

/** Starts the page in either window: theme first, then the boot locale (and the main window's
 * current launch intent), then the render. */
export async function bootstrap(): Promise<void> {
  const themeMode = readStoredThemeMode();
  useAppUIStore.getState().setThemeMode(themeMode);
  applyTheme(themeMode);

  const isUpdater = inShell() && windowLabel() === "updater";
  // The main window's intake runs beside the boot locale's round trip, so the first render
  // already belongs to the current intent and presents it from its first commit.
  const launchIntake = inShell() && !isUpdater ? startLaunchIntake() : undefined;
  const [bootPreferences, initialIntent] = await Promise.all([
    loadBootPreferences(),
    launchIntake ? launchIntake.current : Promise.resolve(null),
  ]);
  useAppUIStore.getState().setLocale(bootPreferences.locale);

  const container = document.getElementById("root");
  if (!container) throw new Error("The page has no #root element.");
  createRoot(container).render(
    <StrictMode>
      <QueryClientProvider client={appQueryClient}>
        <MotionConfig reducedMotion="user">
          <ThemeSync />
          {isUpdater ? (
            <UpdaterWindow initialBootPreferences={bootPreferences} />
          ) : (
            <AppRoot
              initialBootPreferences={bootPreferences}
              launchIntake={launchIntake}
              initialIntent={initialIntent}
            />
          )}
        </MotionConfig>
      </QueryClientProvider>
    </StrictMode>,
  );
}
