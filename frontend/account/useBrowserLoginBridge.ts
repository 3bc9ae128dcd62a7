import { useEffect } from "react";

import { retainBrowserLoginBridge } from "./browserLogin";

/** Keeps the sign-in bridge alive while the application root is mounted. */
export function useBrowserLoginBridge(): void {
  useEffect(() => retainBrowserLoginBridge(), []);
}
