import { describe, expect, it, vi } from "vitest";

import { installFakeBridge } from "../test/fake-bridge/fakeBridge";
import type { ShellLaunchIntent } from "./bridge/commands";
import { startLaunchIntake, type LaunchIntakeHandlers } from "./launchIntake";

function intent(revision: number): ShellLaunchIntent {
  return { revision, target: "home", clientId: null, clientName: null, route: null, source: "startup" };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function recorder() {
  const seen: string[] = [];
  const handlers: LaunchIntakeHandlers = {
    intent: (i) => seen.push(`intent ${i.revision}`),
    closed: () => seen.push("closed"),
  };
  return { seen, handlers };
}

describe("launch intake", () => {
  it("sends both subscriptions and the intent request back to back, without waiting for replies", async () => {
    const shell = installFakeBridge();
    shell.handle("get_launch_intent", intent(1));
    const firstListen = shell.defer("plugin:event|listen");
    const intake = startLaunchIntake();
    (await firstListen).resolve(1);
    expect(shell.calls.map((c) => c.cmd)).toEqual(["plugin:event|listen", "plugin:event|listen", "get_launch_intent"]);
    expect(shell.calls.slice(0, 2).map((c) => (c.args as { event: string }).event)).toEqual([
      "shell-launch-intent",
      "main-window-closed",
    ]);
    await expect(intake.current).resolves.toEqual(intent(1));
    intake.dispose();
  });

  it("keeps what arrives before attach and hands it over in arrival order", async () => {
    const shell = installFakeBridge();
    shell.handle("get_launch_intent", intent(1));
    const intake = startLaunchIntake();
    await intake.current;
    shell.emit("main-window-closed", null);
    shell.emit("shell-launch-intent", intent(2));
    const { seen, handlers } = recorder();
    const detach = intake.attach(handlers);
    expect(seen).toEqual(["intent 1", "closed", "intent 2"]);

    detach();
    shell.emit("shell-launch-intent", intent(3));
    expect(seen).toHaveLength(3);
    intake.attach(handlers);
    expect(seen).toEqual(["intent 1", "closed", "intent 2", "intent 3"]);
    intake.dispose();
  });

  it("stops at a failed subscription: the current intent is not taken and nothing stays subscribed", async () => {
    const shell = installFakeBridge();
    shell.handle("get_launch_intent", intent(1));
    const firstListen = shell.defer("plugin:event|listen");
    const intake = startLaunchIntake();
    (await firstListen).reject("no events");
    await expect(intake.current).resolves.toBeNull();
    await flush();
    const { seen, handlers } = recorder();
    intake.attach(handlers);
    expect(seen).toEqual([]);
    expect(shell.liveListeners()).toBe(0);
  });

  it("a failed intent request leaves the event subscription working", async () => {
    const shell = installFakeBridge();
    shell.handle("get_launch_intent", { reject: "not yet" });
    const intake = startLaunchIntake();
    await expect(intake.current).resolves.toBeNull();
    const { seen, handlers } = recorder();
    intake.attach(handlers);
    shell.emit("shell-launch-intent", intent(4));
    expect(seen).toEqual(["intent 4"]);
    intake.dispose();
  });

  it("dispose removes both subscriptions and drops what waits", async () => {
    const shell = installFakeBridge();
    shell.handle("get_launch_intent", intent(1));
    const intake = startLaunchIntake();
    await intake.current;
    expect(shell.listeners("shell-launch-intent")).toBe(1);
    expect(shell.listeners("main-window-closed")).toBe(1);
    intake.dispose();
    await flush();
    expect(shell.liveListeners()).toBe(0);
    const take = vi.fn();
    intake.attach({ intent: take, closed: take });
    expect(take).not.toHaveBeenCalled();
  });
});
