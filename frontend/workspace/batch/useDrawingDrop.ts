// Files dragged over the window: an overlay while they hover, their paths on drop.
import { useEffect, useRef, useState } from "react";

import { appWindow, inShell } from "../../frame/bridge/bridge";

export function useDrawingDrop(onDrop: (paths: string[]) => void): boolean {
  const [dragging, setDragging] = useState(false);
  const latest = useRef(onDrop);
  latest.current = onDrop;
  useEffect(() => {
    if (!inShell()) return;
    return appWindow.onDragDrop((event) => {
      if (event.type === "enter" || event.type === "over") setDragging(true);
      else if (event.type === "leave") setDragging(false);
      else {
        setDragging(false);
        if (event.paths.length > 0) latest.current(event.paths);
      }
    });
  }, []);
  return dragging;
}
