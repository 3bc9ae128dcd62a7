// Prints the benchmark results of scripts/bench as one table: every figure found, its value,
// its baseline from the same run, the ratio, its goal and whether the goal is met. A figure
// with no pairing below is still printed on its own; a result file that is missing or holds
// an error is named, never skipped in silence.
// Usage: node bench/report.mjs <results folder>
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
const problems = [];
const read = (name) => {
  const path = join(dir, name);
  if (!existsSync(path)) {
    problems.push(`${name}: no result (the benchmark did not run or did not finish)`);
    return null;
  }
  try {
    return JSON.parse(readFileSync(path, "utf8"));
  } catch (e) {
    problems.push(`${name}: unreadable (${e.message})`);
    return null;
  }
};

const rows = [];
// A goal is { ratio } (the largest ratio to the baseline that meets it) or { max } (the
// largest value, in the figure's unit).
const add = (area, figure, value, unit, baselineName, baseline, goal) =>
  rows.push({ area, figure, value, unit, baselineName: baselineName ?? "—", baseline, ratio: baseline ? value / baseline : undefined, goal });

// --- Google Benchmark -------------------------------------------------------------------
const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 };
// "Name/iterations:3/manual_time" and "Name/1000/real_time" are "Name" and "Name/1000".
const plainName = (name) => name.replace(/\/(iterations:\d+|manual_time|real_time|process_time)(?=\/|$)/g, "");
const googleResults = (file) => {
  const out = new Map();
  for (const b of read(file)?.benchmarks ?? []) {
    if (b.run_type === "aggregate") continue;
    out.set(plainName(b.name), b);
  }
  return out;
};
const msOf = (b) => b.real_time * toMs[b.time_unit];
const usCounter = (b, name) => (typeof b[name] === "number" ? b[name] : undefined);

// [area, file, figure, baseline(s) summed, what it measures, goal, use p50/p99 counters]
const googlePairs = [
  ["shell", "shell_plot.json", "BM_EnsureCold", ["BM_HealthRoundTrip"], "start the Plot service (cold, polled as the shell does)"],
  ["shell", "shell_plot.json", "BM_EnsureWarm", ["BM_HealthRoundTrip"], "ensure a running Plot service", { max: 20 }],
  ["shell", "shell_plot.json", "BM_EnsureWarmCheckingAgain", ["BM_HealthRoundTrip"], "ensure, files checked again"],
  ["plot service", "plot_service.json", "BM_RelayToThePlugin", ["BM_HealthRoundTrip", "BM_LoopbackWebSocketEcho"], "relay to the real plug-in", { p50: 1.5, p99: 3 }],
  ["plot service", "plot_service.json", "BM_ProxyRoundTrip", ["BM_HealthRoundTrip", "BM_LoopbackWebSocketEcho"], "relay to a fake plug-in"],
  ["plot service", "plot_service.json", "BM_FakePluginEcho", ["BM_LoopbackWebSocketEcho"], "fake plug-in answering a bare hub"],
  ["plot service", "plot_service.json", "BM_HealthRoundTrip", ["BM_LoopbackWebSocketEcho"], "health round trip"],
  ["plot service", "plot_workspace.json", "BM_NameSingle/1000", ["BM_NameSingleBareParse/1000"], "name 1,000 frames"],
  ["plot service", "plot_workspace.json", "BM_NameSingle/10000", ["BM_NameSingleBareParse/10000"], "name 10,000 frames"],
  ["plot service", "plot_workspace.json", "BM_RecogniseFrames/10000", ["BM_RecogniseFramesBareSort/10000"], "recognise 10,000 lines"],
  ["plot service", "plot_workspace.json", "BM_RecogniseFrames/100000", ["BM_RecogniseFramesBareSort/100000"], "recognise 100,000 lines"],
  ["plot service", "plot_workspace.json", "BM_RecogniseGrid/1001", ["BM_RecogniseGridBareSort/1001"], "recognise a grid of 1,001 x 1,001 lines"],
  ["plot service", "plot_workspace.json", "BM_RecogniseGrid/3001", ["BM_RecogniseGridBareSort/3001"], "refuse a grid of 3,001 x 3,001 lines"],
  ["plot service", "plot_publish.json", "BM_PublishRun500Layouts", ["BM_PlotEngineOwnTime", "BM_RelayRoundTrip"], "sheet-set publish, per layout (500 over 25 drawings)", { ratio: 1.25 }],
  // The same run beside what it cannot shed as well: the CAD program's own opens and closes and
  // the plug-in's fixed settle after each drawing it opens.
  ["plot service", "plot_publish.json", "BM_PublishRun500Layouts", ["BM_PlotEngineOwnTime", "BM_RelayRoundTrip", "BM_OpenCloseAndSettle"], "sheet-set publish, per layout (500 over 25 drawings)"],
  ["CAD plug-in", "cad_drawing.json", "NativePlotThroughTheRoad", ["NativePlotInProcess"], "nativeplot of 100 frames through the road"],
  ["CAD plug-in", "cad_drawing.json", "SnapshotsOfClosedDrawings", ["SideDatabaseReads"], "layout snapshots, closed drawings"],
  ["CAD plug-in", "cad_drawing.json", "SnapshotsOfOpenDrawings", ["SideDatabaseReads"], "layout snapshots, open drawings"],
];
const googleFiles = ["shell_plot.json", "plot_service.json", "plot_workspace.json", "plot_publish.json", "cad_drawing.json"];
const areaOf = { "shell_plot.json": "shell", "plot_service.json": "plot service", "plot_workspace.json": "plot service", "plot_publish.json": "plot service", "cad_drawing.json": "CAD plug-in" };
for (const file of googleFiles) {
  const results = googleResults(file);
  const shown = new Set();
  for (const [area, f, name, bases, figure, goal] of googlePairs) {
    if (f !== file) continue;
    const v = results.get(name);
    if (!v) {
      if (results.size > 0) problems.push(`${file}: ${name} is missing`);
      continue;
    }
    shown.add(name);
    if (v.error_occurred) {
      problems.push(`${file}: ${name} failed: ${v.error_message}`);
      continue;
    }
    const found = bases.map((b) => results.get(b)).filter((b) => b && !b.error_occurred);
    const complete = found.length === bases.length;
    const baseName = bases.join(" + ");
    if (goal?.p50) {
      const sum = (counter) => (complete ? found.reduce((s, b) => s + (usCounter(b, counter) ?? NaN), 0) : undefined);
      add(area, `${figure}, p50`, usCounter(v, "p50_us"), "µs", baseName, sum("p50_us"), { ratio: goal.p50 });
      add(area, `${figure}, p99`, usCounter(v, "p99_us"), "µs", baseName, sum("p99_us"), { ratio: goal.p99 });
      continue;
    }
    add(area, figure, msOf(v), "ms", baseName, complete ? found.reduce((s, b) => s + msOf(b), 0) : undefined, goal);
  }
  for (const b of googlePairs.filter((p) => p[1] === file).flatMap((p) => p[3])) shown.add(b);
  for (const [name, b] of results) {
    if (shown.has(name)) continue;
    if (b.error_occurred) problems.push(`${file}: ${name} failed: ${b.error_message}`);
    else add(areaOf[file], name, msOf(b), "ms");
  }
}

// --- The shell's bridge: a command through its dispatcher beside a bare round trip --------
const bridge = read("shell_bridge.json");
if (bridge?.error) problems.push(`shell_bridge.json: ${bridge.error}`);
else if (bridge) {
  for (const p of ["p50", "p99"]) {
    add("shell", `bridge round trip of ${bridge.command} through the dispatcher, ${p}`, bridge.dispatched[`${p}Us`], "µs",
      "bare script-message round trip", bridge.bare[`${p}Us`], { ratio: 2 });
  }
}

// --- Vitest benches: every bench of a group beside the group's "baseline:" bench ---------
const vitest = read("frontend.json");
for (const file of vitest?.files ?? []) {
  for (const group of file.groups ?? []) {
    const baseline = group.benchmarks.find((b) => b.name.startsWith("baseline"));
    for (const b of group.benchmarks) {
      if (b === baseline) continue;
      const goal = /sort/i.test(b.name) && /1,?000/.test(group.fullName) ? { max: 50 } : undefined;
      add("web UI", `${group.fullName.split(" > ").pop()}: ${b.name}`, b.mean, "ms", baseline?.name, baseline?.mean, goal);
    }
  }
}

// --- The naming rules library in chromium -----------------------------------------------
for (const r of read("naming_rules_list.json") ?? []) {
  add("web UI", `rules library of ${r.rules} rules: scroll (${r.renderedRows} rows rendered)`, r.scrollMs, "ms", "static list scroll", r.bareScrollMs, { max: 50 });
  add("web UI", `rules library of ${r.rules} rules: expand a row`, r.expandMs, "ms", "static list expand", r.bareExpandMs, { max: 50 });
}

// --- The whole road ----------------------------------------------------------------------
// The floor's relay round trip is sent from the page, as the plots are; the same floor with
// the round trip sent from Node stands beside it, so what the browser adds to each request
// shows too.
const floorName = "engine (host's plot log) + relay round trip from the page per frame";
const nodeFloorName = "engine (host's plot log) + relay round trip from Node per frame";
const road = read("publish_road.json") ?? [];
for (const r of road) {
  const listGoal = r.frames === 100 ? { max: 1000 } : r.frames === 1000 ? { max: 2000 } : undefined;
  add("whole road", `launch intent to ${r.frames} frame(s) listed`, r.intentToListedMs, "ms", undefined, undefined, listGoal);
  if (r.publishMs === undefined) continue;
  // The goal is set for runs of 100 and 1,000 frames; a shorter run is mostly the run's fixed
  // requests before and after its plots, shown beside the same floor.
  const publishGoal = r.frames >= 100 ? { ratio: 1.25 } : undefined;
  add("whole road", `publish ${r.frames} frame(s)`, r.publishMs, "ms", floorName, r.floorMs, publishGoal);
  if (r.nodeFloorMs !== undefined) add("whole road", `publish ${r.frames} frame(s)`, r.publishMs, "ms", nodeFloorName, r.nodeFloorMs);
  if (r.heapAfterMb !== undefined) {
    add("whole road", `page's JS heap after publishing ${r.frames} frame(s), growth`, Math.round((r.heapAfterMb - r.heapBeforeMb) * 10) / 10, "MB",
      "heap before the listing", r.heapBeforeMb, r.frames === 1000 ? { max: 100 } : undefined);
  }
}
const publishOf = (n) => road.find((r) => r.frames === n && r.publishMs !== undefined);
if (publishOf(100) && publishOf(1000)) {
  add("whole road", "publish 1,000 frames beside 100 frames", publishOf(1000).publishMs, "ms", "publish 100 frames", publishOf(100).publishMs, { ratio: 10.5 });
  // The host's plot engine draws the whole model for every window, so its own time per frame
  // grows with the drawing; the run's time over the engine's shows the run's own linearity.
  const overEngine = (n) => publishOf(n).publishMs - publishOf(n).engineMs;
  add("whole road", "publish 1,000 frames beside 100 frames, less the engine's own time", overEngine(1000), "ms",
    "publish 100 frames, less the engine's own time", overEngine(100));
}
for (const r of read("batch_road.json") ?? []) {
  add("whole road", `batch of ${r.drawings} drawings × ${r.framesPerDrawing} frames`, r.batchMs, "ms",
    "engine + relay from the page per frame + CAD open/close (host's log) + settle waits", r.floorMs, { ratio: 1.25 });
  if (r.nodeFloorMs !== undefined) {
    add("whole road", `batch of ${r.drawings} drawings × ${r.framesPerDrawing} frames`, r.batchMs, "ms",
      "engine + relay from Node per frame + CAD open/close (host's log) + settle waits", r.nodeFloorMs);
  }
}

// --- VKPLOT in the CAD program to the frames listed in the real shell's window -------------
for (const r of read("vkplot_listing.json") ?? []) {
  const goal = r.frames === 100 ? { max: 1000 } : r.frames === 1000 ? { max: 2000 } : undefined;
  add("shell", `VKPLOT to ${r.frames} frame(s) listed (median of ${r.runs.length})`, r.vkplotToListedMs, "ms", undefined, undefined, goal);
}

// --- Start-up: launch to the main window mapped, beside windows of the same layer ---------
// Judged against the layer's window over a static page, which is shown by its page as the
// shell's is; the window mapped before any page loads is shown beside it, without a goal.
const startup = read("startup.json");
for (const phase of ["cold", "warm"]) {
  if (!startup) break;
  add("shell", `start-up to main window mapped (${phase})`, startup.shell[`${phase}Ms`], "ms", "static page window shown", startup.staticPage[`${phase}Ms`], { ratio: 1.5 });
  add("shell", `start-up to main window mapped (${phase})`, startup.shell[`${phase}Ms`], "ms", "bare window mapped before its page", startup.bare[`${phase}Ms`]);
}

// --- The table -----------------------------------------------------------------------------
const fmt = (n) => (n === undefined || Number.isNaN(n) ? "—" : n >= 100 ? n.toFixed(0) : n >= 1 ? n.toFixed(2) : n.toPrecision(3));
const goalText = (g, unit) => (!g ? "—" : g.ratio !== undefined ? `≤ ${g.ratio}×` : `≤ ${g.max} ${unit}`);
const verdict = (r) => {
  if (!r.goal) return "—";
  const measured = r.goal.ratio !== undefined ? r.ratio : r.value;
  if (measured === undefined || Number.isNaN(measured)) return "no figure";
  return measured <= (r.goal.ratio ?? r.goal.max) ? "met" : "not met";
};
const table = rows.map((r) => [
  r.area, r.figure, `${fmt(r.value)} ${r.unit}`, r.baselineName, r.baseline === undefined ? "—" : `${fmt(r.baseline)} ${r.unit}`,
  r.ratio === undefined || Number.isNaN(r.ratio) ? "—" : `${r.ratio.toFixed(2)}×`, goalText(r.goal, r.unit), verdict(r),
]);
const head = ["area", "figure", "value", "baseline", "baseline value", "ratio", "goal", "goal met"];
const widths = head.map((h, i) => Math.max(h.length, ...table.map((row) => row[i].length)));
const line = (cells) => cells.map((c, i) => c.padEnd(widths[i])).join("  ");
console.log(line(head));
console.log(widths.map((w) => "-".repeat(w)).join("  "));
for (const row of table) console.log(line(row));
const goals = rows.filter((r) => r.goal);
console.log(`\n${goals.filter((r) => verdict(r) === "met").length} of ${goals.length} goals met`);
for (const p of problems) console.log(`missing: ${p}`);
if (rows.length === 0) {
  console.error("bench: no results were found in " + dir);
  process.exit(1);
}
