import { requiredEnv } from "./environment";
import { start } from "./processes";
import type { Session } from "./webdriver";

// Files dragged from outside onto the middle of the session's window, as from a file manager:
// the drag tool offers them as a URI list and moves the pointer through XTest, so the drop
// travels the real XDND protocol into the shell. Resolves once the window took the drop.
export async function dragFilesOnto(session: Session, env: NodeJS.ProcessEnv, paths: string[]): Promise<void> {
  const rect = await session.rect();
  const x = String(Math.round(rect.x + rect.width / 2));
  const y = String(Math.round(rect.y + rect.height / 2));
  const drag = start(requiredEnv("PELVAR_TEST_DRAG_BIN"), [x, y, ...paths], env);
  const code = await drag.exited;
  if (code !== 0) throw new Error(`the drag ended with ${code}: ${drag.output()}`);
}
