// Files dragged over the desktop window: true while they hover (and drops are enabled), the
// non-blank paths on drop. Each change of `enabled` starts a new generation, so events of
// an older subscription are ignored.
import { useEffect, useRef, useState } from "react";

import { appWindow, inShell } from "../../frame/bridge/bridge";

export function useNativeFileDrop(enabled: boolean, onDrop: (paths: string[]) => void): boolean {
  const [dragging, setDragging] = useState(false);
  const latest = useRef(onDrop);
  latest.current = onDrop;
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    setDragging(false);
    if (!enabled || !inShell()) return;
    let hasPaths = false;
    const dispose = appWindow.onDragDrop((event) => {
      if (generation.current !== mine) return;
      const paths = (event.paths ?? []).filter((p) => typeof p === "string" && p.trim() !== "");
      if (event.type === "enter" || event.type === "over") {
        if (event.type === "enter" || paths.length > 0) hasPaths = paths.length > 0;
        setDragging(hasPaths);
      } else if (event.type === "leave") {
        setDragging(false);
      } else {
        setDragging(false);
        const dropped = paths.length > 0 ? paths : [];
        if (hasPaths || dropped.length > 0) latest.current(dropped);
        hasPaths = false;
      }
    });
    return () => {
      generation.current += 1;
      dispose();
    };
  }, [enabled]);

  return enabled && dragging;
}
