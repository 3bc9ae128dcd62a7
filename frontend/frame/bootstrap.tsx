import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MotionConfig } from "framer-motion";

import "./styles/global.css";

function AppRoot() {
  return (
    <main id="main-application-window">
      <h1>Draftory Pelvar</h1>
    </main>
  );
}

export async function bootstrap(): Promise<void> {
  const container = document.getElementById("root");
  if (!container) throw new Error("The page has no #root element.");
  createRoot(container).render(
    <StrictMode>
      <MotionConfig reducedMotion="user">
        <AppRoot />
      </MotionConfig>
    </StrictMode>,
  );
}
