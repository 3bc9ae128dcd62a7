import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { ProgressLog, lineKeys } from "./ProgressLog";

const lineNodes = () => [...screen.getByTestId("publish-progress-log").children] as HTMLElement[];

describe("the progress log", () => {
  it("keeps the nodes of the lines it already shows while lines come and the oldest go", () => {
    const lines = Array.from({ length: 200 }, (_, i) => `${i + 1}: sheet-${i + 1}`);
    const { rerender } = render(<ProgressLog lines={lines} />);
    const before = lineNodes();
    rerender(<ProgressLog lines={[...lines.slice(1), "201: sheet-201"]} />);
    const after = lineNodes();
    expect(after).toHaveLength(200);
    after.slice(0, 199).forEach((node, i) => expect(node).toBe(before[i + 1]));
    expect(after.at(-1)).toHaveTextContent("201: sheet-201");
  });

  it("tells equal lines apart", () => {
    expect(new Set(lineKeys(["Retrying", "Retrying", "done", "Retrying"])).size).toBe(4);
  });

  it("follows the newest line", () => {
    const { rerender } = render(<ProgressLog lines={["a"]} />);
    const log = screen.getByTestId("publish-progress-log");
    Object.defineProperty(log, "scrollHeight", { configurable: true, value: 480 });
    rerender(<ProgressLog lines={["a", "b"]} />);
    expect(log.scrollTop).toBe(480);
    expect(screen.getByRole("log")).toHaveTextContent("ab");
  });
});
