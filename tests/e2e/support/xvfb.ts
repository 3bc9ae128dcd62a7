import { start, type Started } from "./processes";

export interface Display {
  display: string;
  stop(): Promise<void>;
}

// Xvfb picks a free display itself and writes its number to the descriptor we give it.
export async function startXvfb(env: NodeJS.ProcessEnv): Promise<Display> {
  const server: Started = start(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
    env,
    ["pipe"],
  );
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
