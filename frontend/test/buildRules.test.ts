import { describe, expect, it } from "vitest";

import { developmentLeftovers } from "./buildRules";

describe("development leftovers in a built script", () => {
  it.each([
    { case: "the dev server's origin", script: 'const o="http://localhost:5173";', found: ["http://localhost:5173"] },
    { case: "a baked-in Plot origin", script: 'var d="http://127.0.0.1:8165"', found: ["http://127.0.0.1:8165"] },
    { case: "another loopback address and case", script: 'x="HTTP://127.1.2.3:41234/api"', found: ["HTTP://127.1.2.3:41234"] },
    { case: "an IPv6 loopback", script: 'x="http://[::1]:9000"', found: ["http://[::1]:9000"] },
    { case: "a hub socket", script: 'x="ws://127.0.0.1:8165/plotHub"', found: ["ws://127.0.0.1:8165"] },
    { case: "the fake bridge's control", script: "window.__PELVAR_FAKE__=1", found: ["__PELVAR_FAKE__"] },
    { case: "an unreplaced setting", script: "import.meta.env.VITE_PELVAR_DEV_PLOT_ORIGIN", found: ["VITE_PELVAR_DEV_PLOT_ORIGIN"] },
    { case: "the help text naming the form", script: 'e="(http://127.0.0.1:<port> or http://localhost:<port>)"', found: [] },
    { case: "the app origin", script: 'o="pelvar-app://localhost"', found: [] },
    { case: "a host that only starts like one", script: 'o="http://localhost.example.com"', found: [] },
  ])("$case", ({ script, found }) => {
    expect(developmentLeftovers(script)).toEqual(found);
  });
});
