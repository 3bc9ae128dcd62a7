// The main job shown without a user: the shell (under WebKitWebDriver, so its page can be driven)
// installs the plug-in and starts the Plot service; the CAD host opens the sample drawing and
// runs VKPLOT, which opens the current-drawing page; the page recognises the frames, the
// publish button is pressed, and once the results are in, the PDFs' paths and a screenshot's
// path are printed. Started by `scripts/run --demo` (and by `scripts/run` without a display).
//
//   node scripts/demo/publish-sample.mjs --shell PATH --cad-host PATH --sample DWG --out DIR
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";

const args = {};
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i];
  if (!key.startsWith("--") || i + 1 >= process.argv.length) fail(`bad argument ${key}`);
  args[key.slice(2)] = process.argv[i + 1];
}
for (const name of ["shell", "cad-host", "sample", "out"]) {
  if (!args[name]) fail(`missing --${name}`);
}

const home = process.env.HOME;
const support = join(home, "Library", "Application Support");
const runtimeFile = join(support, "VaskorPelvar", "runtime.json");
const locator = join(support, "VaskorPelvar", "install.json");
const children = [];

function fail(message) {
  console.error(`run: demo: ${message}`);
  process.exit(1);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, probe, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== null && value !== false) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await sleep(100);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function startProgram(program, argv, logFile) {
  const child = spawn(program, argv, { stdio: ["ignore", "pipe", "pipe"], detached: true });
  let log = "";
  child.stdout.on("data", (c) => (log += c));
  child.stderr.on("data", (c) => (log += c));
  child.on("exit", () => logFile && writeFileSync(logFile, log));
  children.push(child);
  return { child, log: () => log };
}

// Folders the demo made for itself, removed once every program is stopped.
const temporaryFolders = [];

// Ends what the demo started, newest first, and waits for each: the CAD host quits in order
// on SIGTERM, and one that does not within 10 s is killed.
async function stopAll() {
  for (const child of children.reverse()) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    const exited = new Promise((resolve) => child.once("exit", resolve));
    const signal = (name) => {
      try {
        process.kill(-child.pid, name);
      } catch {
        // already gone
      }
    };
    signal("SIGTERM");
    const timer = setTimeout(() => signal("SIGKILL"), 10_000);
    await exited;
    clearTimeout(timer);
  }
  for (const folder of temporaryFolders.splice(0)) rmSync(folder, { recursive: true, force: true });
}

// A minimal W3C WebDriver client: what the demo needs of the shell's window.
class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }
  async request(method, path, body) {
    const reply = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await reply.json();
    if (!reply.ok) throw new Error(`${method} ${path}: ${json.value?.error} ${json.value?.message ?? ""}`);
    return json.value;
  }
  execute(script, scriptArgs = []) {
    return this.request("POST", "/execute/sync", { script, args: scriptArgs });
  }
  async click(css) {
    const element = await this.request("POST", "/element", { using: "css selector", value: css });
    await this.request("POST", `/element/${Object.values(element)[0]}/click`, {});
  }
  async screenshot() {
    return Buffer.from(await this.request("GET", "/screenshot"), "base64");
  }
}

// One request on the CAD host's control socket.
function hostControl(socket, op, opArgs) {
  return new Promise((resolve, reject) => {
    const conn = connect(socket);
    let buffer = "";
    conn.on("error", reject);
    conn.on("data", (chunk) => {
      buffer += chunk;
      const end = buffer.indexOf("\n");
      if (end < 0) return;
      conn.end();
      const reply = JSON.parse(buffer.slice(0, end));
      if (reply.ok) resolve(reply.result);
      else reject(new Error(reply.error?.message ?? `${op} failed`));
    });
    conn.write(JSON.stringify({ id: 1, op, args: opArgs }) + "\n");
  });
}

const mtime = (path) => (existsSync(path) ? statSync(path).mtimeMs : null);

async function main() {
  mkdirSync(args.out, { recursive: true });
  const port = await freePort();
  startProgram("WebKitWebDriver", [`--port=${port}`], join(args.out, "webdriver.log"));
  const base = `http://127.0.0.1:${port}`;
  await waitFor("WebKitWebDriver", async () => (await (await fetch(`${base}/status`)).json()).value?.ready, 15_000);

  const locatorWas = mtime(locator);
  console.log("run: demo: starting the shell");
  const created = await fetch(`${base}/session`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: args.shell, args: ["--automation"] } } },
    }),
  }).then((r) => r.json());
  if (!created.value?.sessionId) throw new Error(`the shell did not start: ${JSON.stringify(created.value)}`);
  const session = new Session(base, created.value.sessionId);

  try {
    await waitFor(
      "the main window",
      async () => {
        for (const handle of await session.request("GET", "/window/handles")) {
          await session.request("POST", "/window", { handle });
          if ((await session.execute("return window.__PELVAR__ ? window.__PELVAR__.window.label : null")) === "main") return true;
        }
        return false;
      },
      60_000,
    );
    const origin = await waitFor("the Plot service", () => existsSync(runtimeFile) && JSON.parse(readFileSync(runtimeFile, "utf8")).origin, 90_000);
    // The service answers only its own user: its calls carry the token of its runtime file.
    const plotFetch = (url, init = {}) => {
      const runtime = JSON.parse(readFileSync(runtimeFile, "utf8"));
      const token = runtime.connectionToken ?? runtime.shutdownToken;
      return fetch(url, { ...init, headers: { ...init.headers, Authorization: `Bearer ${token}` } });
    };
    // A fresh home has no output folder yet: the demo chooses one, as a user would in the settings.
    const prefs = await (await plotFetch(`${origin}/api/userprefs`)).json();
    if (!prefs.save_dir) {
      const folder = join(home, "Documents", "Vaskor Pelvar Samples", "PDF");
      const saved = await plotFetch(`${origin}/api/userprefs/batch`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ saveDir: folder }),
      });
      if (!saved.ok) throw new Error(`the output folder could not be saved: ${saved.status}`);
      console.log(`run: demo: no output folder was set; publishing into ${folder}`);
    }
    // The CAD program loads what the add-in folder holds: start it once the shell has installed the plug-in.
    await waitFor("the plug-in install", () => mtime(locator) !== null && mtime(locator) !== locatorWas, 60_000).catch(() =>
      console.error("run: demo: the shell has not installed the CAD plug-in again; the CAD host loads what the add-in folder holds"),
    );

    // The drawing is opened from a copy in the user's documents, never in place.
    const samples = join(home, "Documents", "Vaskor Pelvar Samples");
    mkdirSync(samples, { recursive: true });
    const drawing = join(samples, basename(args.sample));
    if (!existsSync(drawing)) copyFileSync(args.sample, drawing);
    // A short private folder: socket paths have a small length limit.
    const socketDir = mkdtempSync(join(tmpdir(), "pelvar-demo-"));
    temporaryFolders.push(socketDir);
    const socket = join(socketDir, "cad.sock");
    console.log(`run: demo: opening ${drawing} in the CAD host`);
    const host = startProgram(args["cad-host"], ["--autoload", "--quiet", "--control", socket, "--open", drawing], join(args.out, "cad-host.log"));
    await waitFor(
      "the CAD plug-in to connect with the drawing ready",
      async () => {
        if (host.child.exitCode !== null) throw new Error(`the CAD host exited: ${host.log()}`);
        const clients = await (await plotFetch(`${origin}/api/clients`)).json();
        return clients.find((c) => c.connected && c.documentReady && c.processId === host.child.pid);
      },
      60_000,
    );

    const typed = Date.now();
    await hostControl(socket, "type", { text: "VKPLOT" });
    const rows = "[data-testid=current-document-page] tbody tr";
    const frames = await waitFor("the page to list the recognised frames", async () => (await session.execute(`return document.querySelectorAll("${rows}").length`)) || undefined, 60_000);
    console.log(`run: demo: ${frames} frame(s) recognised ${((Date.now() - typed) / 1000).toFixed(1)} s after VKPLOT`);

    const started = Date.now();
    await waitFor(
      "the publish button",
      () => session.execute(`const b = [...document.querySelectorAll("button")].find((e) => (e.textContent || "").includes("Ctrl+P") && !e.disabled);
         if (!b) return false; b.setAttribute("data-demo-publish", ""); return true;`),
      30_000,
    );
    await session.click("[data-demo-publish]");
    await waitFor("the publish to finish", () => session.execute(`return !!document.querySelector("[data-testid=results-toast]")`), 600_000);
    const toast = await session.execute(`return document.querySelector("[data-testid=results-toast] > span").textContent`);
    console.log(`run: demo: ${toast.trim()} in ${((Date.now() - started) / 1000).toFixed(1)} s`);
    const shot = join(args.out, "published.png");
    writeFileSync(shot, await session.screenshot());

    const history = await (await plotFetch(`${origin}/api/publish-history?limit=1`)).json();
    const task = await (await plotFetch(`${origin}/api/publish-history/${encodeURIComponent(history.items[0].id)}`)).json();
    const pdfs = task.documents.flatMap((d) => d.artifacts.filter((a) => a.status === "generated").map((a) => a.fullPath));
    for (const pdf of pdfs) console.log(`run: demo: PDF ${pdf}`);
    console.log(`run: demo: screenshot ${shot}`);
    if (pdfs.length === 0 || task.status !== "success") throw new Error(`the publish ended "${task.status}" with ${pdfs.length} PDF(s)`);
  } finally {
    await session.request("DELETE", "").catch(() => undefined);
  }
}

main()
  .then(async () => {
    await stopAll();
    process.exit(0);
  })
  .catch(async (e) => {
    await stopAll();
    fail(e.message);
  });
