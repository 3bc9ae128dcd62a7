import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { ProgressLog, keyLines, noKeyedLines } from "./ProgressLog";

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

  it.each<[string, string[], string[], number[]]>([
    ["lines added at the end keep the keys before them", ["a", "b"], ["a", "b", "c", "d"], [0, 1, 2, 3]],
    ["the oldest lines dropped take their keys with them", ["a", "b", "c"], ["c", "d"], [2, 3]],
    ["equal lines are told apart", ["Retrying", "Retrying"], ["Retrying", "Retrying", "done", "Retrying"], [0, 1, 2, 3]],
    ["a log begun again gets new keys", ["a", "b"], ["x", "y"], [2, 3]],
  ])("%s", (_, first, then, keys) => {
    expect(keyLines(keyLines(noKeyedLines, first), then).keys).toEqual(keys);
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
