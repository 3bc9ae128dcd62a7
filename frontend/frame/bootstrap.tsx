import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MotionConfig } from "framer-motion";

import { AppRoot } from "./AppRoot";
import { useAppUIStore } from "./appearance/appUIStore";
import { loadBootPreferences } from "./appearance/bootLocale";
import { applyTheme, readStoredThemeMode } from "./appearance/theme";
import { ThemeSync } from "./appearance/ThemeSync";
import { inShell, windowLabel } from "./bridge/bridge";
import { UpdaterWindow } from "../updater";

import "./styles/global.css";

/** Starts the page in either window: theme first, then the boot locale, then the render. */
export async function bootstrap(): Promise<void> {
  const themeMode = readStoredThemeMode();
  useAppUIStore.getState().setThemeMode(themeMode);
  applyTheme(themeMode);

  const bootPreferences = await loadBootPreferences();
  useAppUIStore.getState().setLocale(bootPreferences.locale);

  const isUpdater = inShell() && windowLabel() === "updater";
  const container = document.getElementById("root");
  if (!container) throw new Error("The page has no #root element.");
  createRoot(container).render(
    <StrictMode>
      <MotionConfig reducedMotion="user">
        <ThemeSync />
        {isUpdater ? (
          <UpdaterWindow initialBootPreferences={bootPreferences} />
        ) : (
          <AppRoot initialBootPreferences={bootPreferences} />
        )}
      </MotionConfig>
    </StrictMode>,
  );
}
