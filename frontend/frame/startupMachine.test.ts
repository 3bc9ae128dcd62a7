import { describe, expect, it } from "vitest";

import { initialStartupState, startupTransition, type StartupEvent, type StartupState } from "./startupMachine";

const run = (events: StartupEvent[], from: StartupState = initialStartupState) => events.reduce(startupTransition, from);
const prepared = (revision = 1) => run([{ type: "prepare", revision }]);
const inMain = run([{ type: "prepare", revision: 1 }, { type: "openMain", route: "settings", clientId: "c1" }]);

describe("start-up transitions", () => {
  it.each<{ name: string; from: StartupState; event: StartupEvent; expected: Partial<StartupState> }>([
    {
      name: "an intent prepares under the overlay and goes home",
      from: inMain,
      event: { type: "prepare", revision: 4 },
      expected: { phase: "preparing", failure: null, presentedRevision: 4, screen: { view: "diagnostics", activeTab: "console", settingsSubTab: null, printMode: "batch", clientId: null, navigationRevision: 1 } },
    },
    {
      name: "a failing Plot service shows its reason",
      from: prepared(),
      event: { type: "plotFailed", detail: "port in use" },
      expected: { phase: "error", failure: { messageKey: "startup.plotFailed", detail: "port in use" } },
    },
    {
      name: "a client without a ready drawing fails without detail",
      from: prepared(),
      event: { type: "documentUnavailable" },
      expected: { phase: "error", failure: { messageKey: "startup.cadDocumentUnavailable", detail: "" } },
    },
    {
      name: "a client intent opens the main view at its route with a new navigation",
      from: prepared(2),
      event: { type: "openMain", route: "model-batch", clientId: "c9" },
      expected: { phase: "ready", presentedRevision: 2, screen: { view: "main", activeTab: "model", settingsSubTab: null, printMode: "single", clientId: "c9", navigationRevision: 1 } },
    },
    {
      name: "an unknown route opens the console",
      from: prepared(),
      event: { type: "openMain", route: "nowhere", clientId: "c1" },
      expected: { screen: { view: "main", activeTab: "console", settingsSubTab: null, printMode: "batch", clientId: "c1", navigationRevision: 1 } },
    },
    {
      name: "a home intent ends in the diagnostics view",
      from: prepared(),
      event: { type: "openDiagnostics" },
      expected: { phase: "ready", screen: { view: "diagnostics", activeTab: "console", settingsSubTab: null, printMode: "batch", clientId: null, navigationRevision: 0 } },
    },
    {
      name: "a closed main window hides the overlay, goes home and presents nothing",
      from: prepared(3),
      event: { type: "mainWindowClosed" },
      expected: { phase: "ready", failure: null, presentedRevision: null, screen: { view: "diagnostics", activeTab: "console", settingsSubTab: null, printMode: "batch", clientId: null, navigationRevision: 0 } },
    },
    {
      name: "a closed main window also clears a failure",
      from: run([{ type: "plotFailed", detail: "x" }], prepared()),
      event: { type: "mainWindowClosed" },
      expected: { phase: "ready", failure: null },
    },
    {
      name: "the dashboard's choice opens the main view with its defaults",
      from: run([{ type: "openDiagnostics" }], prepared()),
      event: { type: "dashboardChose", clientId: "c2" },
      expected: { phase: "ready", screen: { view: "main", activeTab: "console", settingsSubTab: null, printMode: "batch", clientId: "c2", navigationRevision: 1 } },
    },
    {
      name: "the dashboard's choice keeps its tab, sub-tab and mode",
      from: run([{ type: "openDiagnostics" }], prepared()),
      event: { type: "dashboardChose", tab: "settings", settingsSubTab: "print", printMode: "single" },
      expected: { screen: { view: "main", activeTab: "settings", settingsSubTab: "print", printMode: "single", clientId: null, navigationRevision: 1 } },
    },
    {
      name: "signing out goes home and keeps the phase",
      from: inMain,
      event: { type: "loggedOut" },
      expected: { phase: "ready", screen: { view: "diagnostics", activeTab: "console", settingsSubTab: null, printMode: "batch", clientId: null, navigationRevision: 1 } },
    },
  ])("$name", ({ from, event, expected }) => {
    expect(startupTransition(from, event)).toMatchObject(expected);
  });

  // Results of a preparation only land while it is running; anything else is a late reply.
  it.each<{ name: string; from: StartupState; event: StartupEvent }>([
    { name: "a late Plot failure after the view is ready", from: inMain, event: { type: "plotFailed", detail: "late" } },
    { name: "a late missing drawing after the view is ready", from: inMain, event: { type: "documentUnavailable" } },
    { name: "a second opening of the main view", from: inMain, event: { type: "openMain", route: "sheetset", clientId: "c3" } },
    { name: "a diagnostics opening after a failure", from: run([{ type: "plotFailed", detail: "x" }], prepared()), event: { type: "openDiagnostics" } },
  ])("ignores $name", ({ from, event }) => {
    expect(startupTransition(from, event)).toBe(from);
  });

  it("counts one navigation per entry into the main view", () => {
    const state = run([
      { type: "prepare", revision: 1 },
      { type: "openMain", route: "model-current", clientId: "a" },
      { type: "dashboardChose", clientId: "b" },
      { type: "prepare", revision: 2 },
      { type: "openMain", route: "sheetset", clientId: "c" },
    ]);
    expect(state.screen).toMatchObject({ view: "main", activeTab: "sheetset", clientId: "c", navigationRevision: 3 });
  });
});
