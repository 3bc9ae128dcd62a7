import { start, type Started } from "./processes";

export interface Display {
  display: string;
  stop(): Promise<void>;
}

export interface XvfbOptions {
  // A bare X server resets when its last client leaves, and may never answer a client that
  // connects during the reset. A desktop session never resets (its window manager and panels
  // stay connected), so by default neither does the test's display: a shell started again
  // on it meets the server a user's shell would. A test of the shell's own restart turns
  // the reset on, to show the restart never leaves the display without a client.
  resetWhenIdle?: boolean;
}

// Xvfb picks a free display itself and writes its number to the descriptor we give it.
export async function startXvfb(env: NodeJS.ProcessEnv, options: XvfbOptions = {}): Promise<Display> {
  const args = ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"];
  if (!options.resetWhenIdle) args.push("-noreset");
  const server: Started = start("Xvfb", args, env, ["pipe"]);
  const fd3 = server.child.stdio[3] as NodeJS.ReadableStream | null;
  const number = await new Promise<string>((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${server.output()}`)), 15_000);
    fd3?.on("data", (c: Buffer) => {
      text += c.toString("utf8");
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    void server.exited.then((code) => reject(new Error(`Xvfb exited with ${code}: ${server.output()}`)));
  });
  return {
    display: `:${number}`,
    stop: async () => {
      await server.stop();
    },
  };
}
