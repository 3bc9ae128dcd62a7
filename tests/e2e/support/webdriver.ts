import { freePort, listensOn, start, waitFor, type Started } from "./processes";

// An element nobody sees, there for two frames: the page paints twice.
const NUDGE_PAINT = `const mark = document.createElement("div");
  mark.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
  document.documentElement.appendChild(mark);
  requestAnimationFrame(() => requestAnimationFrame(() => mark.remove()));
  return null;`;

// A small W3C WebDriver client over fetch, enough for the shell's windows: sessions, window
// handles, scripts, element clicks, waits and screenshots.
export interface Session {
  id: string;
  driver: WebDriver;
  execute<T>(script: string, args?: unknown[]): Promise<T>;
  title(): Promise<string>;
  windowHandles(): Promise<string[]>;
  switchTo(handle: string): Promise<void>;
  click(cssSelector: string): Promise<void>;
  // Types into the element as a user would: real key events, then the value it leaves.
  type(cssSelector: string, text: string): Promise<void>;
  /** Empties a field, as selecting all and deleting would. */
  clear(cssSelector: string): Promise<void>;
  /** Presses keys on whatever has the focus, one after the other, as a user's keyboard would:
   * WebDriver key codes such as "\uE013" for the up arrow, and a list for keys held together
   * (["\uE009", "a"]: Ctrl+A). */
  press(...keys: Array<string | string[]>): Promise<void>;
  /** The window's position and size on the screen. */
  rect(): Promise<{ x: number; y: number; width: number; height: number }>;
  waitForScript<T>(what: string, script: string, timeoutMs?: number): Promise<T>;
  screenshot(): Promise<Buffer>;
  delete(): Promise<void>;
}

export class WebDriverError extends Error {}

export class WebDriver {
  private constructor(
    readonly base: string,
    private readonly server: Started,
  ) {}

  /**
   * Starts a driver on a port of its own. A free port is only free when probed: another
   * program can bind it before the driver does, and then the driver gives up while that
   * program answers on its port (another file's driver answers /status just as ours would,
   * and takes our session too), so the driver counts as started only once it holds the port
   * itself.
   */
  static async start(env: NodeJS.ProcessEnv, choosePort: () => Promise<number> = freePort): Promise<WebDriver> {
    const attempts = 3;
    for (let attempt = 1; ; attempt++) {
      const port = await choosePort();
      const server = start("WebKitWebDriver", [`--port=${port}`], env);
      const holdsPort = await waitFor(`WebKitWebDriver to listen on port ${port}`, () => {
        if (server.child.exitCode !== null || server.child.signalCode !== null) return false;
        return server.child.pid !== undefined && listensOn(server.child.pid, port) ? true : undefined;
      });
      if (!holdsPort) {
        await server.stop();
        if (attempt === attempts) throw new WebDriverError(`WebKitWebDriver found no port of its own: ${server.output()}`);
        continue;
      }
      const base = `http://127.0.0.1:${port}`;
      await waitFor("WebKitWebDriver", async () => {
        const status = await fetch(`${base}/status`).then((r) => r.json() as Promise<{ value?: { ready?: boolean } }>);
        return status.value?.ready ? true : undefined;
      });
      return new WebDriver(base, server);
    }
  }

  async request<T>(method: string, path: string, body?: unknown): Promise<T> {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = (await response.json()) as { value: T & { error?: string; message?: string } };
    if (!response.ok) {
      throw new WebDriverError(`${method} ${path}: ${reply.value?.error ?? response.status} ${reply.value?.message ?? ""}`);
    }
    return reply.value;
  }

  async newSession(binary: string, args: string[]): Promise<Session> {
    const created = await this.request<{ sessionId: string }>("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    return this.session(created.sessionId);
  }

  private session(id: string): Session {
    const at = (p: string) => `/session/${id}${p}`;
    const find = async (cssSelector: string) => {
      const element = await this.request<Record<string, string>>("POST", at("/element"), { using: "css selector", value: cssSelector });
      return Object.values(element)[0];
    };
    const execute = <T>(script: string, args: unknown[] = []) =>
      this.request<T>("POST", at("/execute/sync"), { script, args });
    return {
      id,
      driver: this,
      execute,
      title: () => this.request<string>("GET", at("/title")),
      windowHandles: () => this.request<string[]>("GET", at("/window/handles")),
      switchTo: async (handle) => {
        await this.request("POST", at("/window"), { handle });
      },
      click: async (cssSelector) => {
        await this.request("POST", at(`/element/${await find(cssSelector)}/click`), {});
      },
      type: async (cssSelector, text) => {
        await this.request("POST", at(`/element/${await find(cssSelector)}/value`), { text });
      },
      clear: async (cssSelector) => {
        await this.request("POST", at(`/element/${await find(cssSelector)}/clear`), {});
      },
      press: async (...keys) => {
        const actions = keys.flatMap((key) => {
          const held = typeof key === "string" ? [key] : key;
          return [...held.map((value) => ({ type: "keyDown", value })), ...[...held].reverse().map((value) => ({ type: "keyUp", value }))];
        });
        await this.request("POST", at("/actions"), { actions: [{ type: "key", id: "keyboard", actions }] });
      },
      rect: () => this.request("GET", at("/window/rect")),
      waitForScript: <T>(what: string, script: string, timeoutMs = 15_000) =>
        waitFor(what, async () => {
          const value = await execute<T | null>(script);
          return value === null || value === false ? undefined : (value as T);
        }, timeoutMs),
      screenshot: async () => {
        // WebKit takes the shot at the page's next presentation update, and a webview painted
        // without compositing (the shell's on a machine without a GPU) makes none while nothing
        // on the page changes, so the shot waited for ever: while it is pending, the page
        // paints an empty element of one pixel now and then.
        const shot = this.request<string>("GET", at("/screenshot"));
        // The timer goes with the shot, so a shot that needs no nudge costs no wait.
        let timer: NodeJS.Timeout | undefined;
        let nudge: Promise<unknown> = Promise.resolve();
        const nudgeAfter = (ms: number) => {
          timer = setTimeout(() => {
            nudge = execute(NUDGE_PAINT).catch(() => undefined);
            nudgeAfter(1000);
          }, ms);
        };
        nudgeAfter(300);
        try {
          return Buffer.from(await shot, "base64");
        } finally {
          clearTimeout(timer);
          await nudge;
        }
      },
      delete: async () => {
        await this.request("DELETE", at(""));
      },
    };
  }

  output(): string {
    return this.server.output();
  }

  async stop(): Promise<void> {
    await this.server.stop();
  }
}
