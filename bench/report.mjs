// Prints the benchmark results of scripts/bench as one table: figure, value, baseline, ratio.
// Usage: node bench/report.mjs <results folder>
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
const read = (name) => {
  const path = join(dir, name);
  return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : null;
};
const rows = [];
const add = (area, figure, value, unit, baselineName, baseline) =>
  rows.push({ area, figure, value, unit, baselineName: baselineName ?? "—", baseline, ratio: baseline ? value / baseline : undefined });

// Google Benchmark: real time per iteration in the benchmark's unit, the pairs below.
const perIteration = (file) => {
  const data = read(file);
  const out = new Map();
  for (const b of data?.benchmarks ?? []) out.set(b.name.replace(/\/iterations:\d+$/, ""), { time: b.real_time, unit: b.time_unit });
  return out;
};
const googlePairs = [
  ["shell", "shell_plot.json", "BM_EnsureCold", "BM_HealthRoundTrip", "start the Plot service (cold)"],
  ["shell", "shell_plot.json", "BM_EnsureWarm", "BM_HealthRoundTrip", "ensure a running Plot service"],
  ["shell", "shell_plot.json", "BM_EnsureWarmCheckingAgain", "BM_HealthRoundTrip", "ensure, files checked again"],
  ["plot service", "plot_service.json", "BM_ProxyRoundTrip", "BM_LoopbackWebSocketEcho", "CAD proxy round trip"],
  ["plot service", "plot_service.json", "BM_FakePluginEcho", "BM_LoopbackWebSocketEcho", "hub relay to a plug-in"],
  ["plot service", "plot_service.json", "BM_HealthRoundTrip", "BM_LoopbackWebSocketEcho", "health round trip"],
  ["plot service", "plot_workspace.json", "BM_NameSingle/1000", "BM_NameSingleBareParse/1000", "name 1,000 frames"],
  ["plot service", "plot_workspace.json", "BM_NameSingle/10000", "BM_NameSingleBareParse/10000", "name 10,000 frames"],
  ["plot service", "plot_workspace.json", "BM_RecogniseFrames/10000", "BM_RecogniseFramesBareSort/10000", "recognise 10,000 lines"],
  ["plot service", "plot_workspace.json", "BM_RecogniseFrames/100000", "BM_RecogniseFramesBareSort/100000", "recognise 100,000 lines"],
  ["plot service", "plot_publish.json", "BM_PublishRun200Layouts/iterations:3/manual_time", "BM_PlotEngineOwnTime/iterations:600/manual_time", "sheet-set publish, per layout (200 over 10 drawings)"],
  ["CAD plug-in", "cad_drawing.json", "NativePlotThroughTheRoad", "NativePlotInProcess", "nativeplot of 100 frames through the road"],
  ["CAD plug-in", "cad_drawing.json", "SnapshotsOfClosedDrawings", "SideDatabaseReads", "layout snapshots, closed drawings"],
  ["CAD plug-in", "cad_drawing.json", "SnapshotsOfOpenDrawings", "SideDatabaseReads", "layout snapshots, open drawings"],
];
const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 };
for (const [area, file, name, base, figure] of googlePairs) {
  const results = perIteration(file);
  const v = results.get(name);
  const b = results.get(base);
  if (!v) continue;
  add(area, figure, v.time * toMs[v.unit], "ms", base, b ? b.time * toMs[b.unit] : undefined);
}

// The desktop bridge: one command round trip beside a bare page message.
const bridge = read("desktop_bridge.json");
if (bridge) add("desktop", "bridge command round trip", 1000 / bridge.roundTripsPerSecond, "ms", "bare page message", 1000 / bridge.barePostsPerSecond);

// Vitest benches: every bench of a group beside the group's "baseline:" bench.
const vitest = read("frontend.json");
for (const file of vitest?.files ?? []) {
  for (const group of file.groups ?? []) {
    const baseline = group.benchmarks.find((b) => b.name.startsWith("baseline"));
    for (const b of group.benchmarks) {
      if (b === baseline) continue;
      add("web UI", `${group.fullName.split(" > ").pop()}: ${b.name}`, b.mean, "ms", baseline?.name, baseline?.mean);
    }
  }
}

// The whole road: time per frame beside the plot engine's own time per frame.
for (const r of read("publish_road.json") ?? []) {
  add("whole road", `publish ${r.frames} frame(s), per frame`, r.perFrameMs, "ms", "plot engine per frame", r.plotEngineMs / r.frames);
  add("whole road", `launch intent to ${r.frames} frame(s) listed`, r.intentToListedMs, "ms");
}

// The multi-drawing batch on the real stack: per drawing and per frame beside the plot engine.
for (const r of read("batch_road.json") ?? []) {
  const frames = r.drawings * r.framesPerDrawing;
  add("whole road", `batch of ${r.drawings} drawings × ${r.framesPerDrawing} frames, per drawing`, r.perDrawingMs, "ms", "plot engine per drawing", r.plotEngineMs / r.drawings);
  add("whole road", `batch of ${r.drawings} drawings × ${r.framesPerDrawing} frames, per frame`, r.perFrameMs, "ms", "plot engine per frame", r.plotEngineMs / frames);
}

const fmt = (n) => (n === undefined ? "—" : n >= 100 ? n.toFixed(0) : n >= 1 ? n.toFixed(2) : n.toPrecision(3));
const table = rows.map((r) => [r.area, r.figure, `${fmt(r.value)} ${r.unit}`, r.baselineName, r.baseline === undefined ? "—" : `${fmt(r.baseline)} ${r.unit}`, r.ratio === undefined ? "—" : `${r.ratio.toFixed(2)}×`]);
const head = ["area", "figure", "value", "baseline", "baseline value", "ratio"];
const widths = head.map((h, i) => Math.max(h.length, ...table.map((row) => row[i].length)));
const line = (cells) => cells.map((c, i) => c.padEnd(widths[i])).join("  ");
console.log(line(head));
console.log(widths.map((w) => "-".repeat(w)).join("  "));
for (const row of table) console.log(line(row));
if (rows.length === 0) {
  console.error("bench: no results were found in " + dir);
  process.exit(1);
}
