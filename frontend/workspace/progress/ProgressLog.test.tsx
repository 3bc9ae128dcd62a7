import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { LIVE_LINES, ProgressLog, lineKeys } from "./ProgressLog";

const lineNodes = () => [...screen.getByTestId("publish-progress-log").children] as HTMLElement[];

describe("the progress log", () => {
  const lines = Array.from({ length: 200 }, (_, i) => `${i + 1}: sheet-${i + 1}`);

  it.each([
    { state: "after the run", live: false, shown: 200 },
    { state: "while the run writes", live: true, shown: LIVE_LINES },
  ])("keeps the nodes of the lines it already shows while lines come and the oldest go, $state", ({ live, shown }) => {
    const { rerender } = render(<ProgressLog lines={lines} live={live} />);
    const before = lineNodes();
    rerender(<ProgressLog lines={[...lines.slice(1), "201: sheet-201"]} live={live} />);
    const after = lineNodes();
    expect(after).toHaveLength(shown);
    after.slice(0, shown - 1).forEach((node, i) => expect(node).toBe(before[i + 1]));
    expect(after.at(-1)).toHaveTextContent("201: sheet-201");
  });

  it("draws the newest lines while the run writes and every line it keeps once the run has ended", () => {
    const { rerender } = render(<ProgressLog lines={lines} live />);
    expect(lineNodes()[0]).toHaveTextContent(`${200 - LIVE_LINES + 1}: sheet-${200 - LIVE_LINES + 1}`);
    const newest = lineNodes().at(-1);
    Object.defineProperty(screen.getByTestId("publish-progress-log"), "scrollHeight", { configurable: true, value: 3600 });
    rerender(<ProgressLog lines={lines} live={false} />);
    expect(screen.getByTestId("publish-progress-log").scrollTop).toBe(3600);
    expect(lineNodes()).toHaveLength(200);
    expect(lineNodes()[0]).toHaveTextContent("1: sheet-1");
    expect(lineNodes().at(-1)).toBe(newest);
  });

  it("tells equal lines apart", () => {
    expect(new Set(lineKeys(["Retrying", "Retrying", "done", "Retrying"])).size).toBe(4);
  });

  it("follows the newest line", () => {
    const { rerender } = render(<ProgressLog lines={["a"]} live />);
    const log = screen.getByTestId("publish-progress-log");
    Object.defineProperty(log, "scrollHeight", { configurable: true, value: 480 });
    rerender(<ProgressLog lines={["a", "b"]} live />);
    expect(log.scrollTop).toBe(480);
    expect(screen.getByRole("log")).toHaveTextContent("ab");
  });
});
