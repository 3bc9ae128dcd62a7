import { act, render, screen, waitFor } from "@testing-library/react";
import { startTransition, Suspense } from "react";
import { describe, expect, it } from "vitest";

import { installFakeBridge } from "../../test/fake-bridge/fakeBridge";
import { useReopenCounter } from "./useReopenCounter";

// A render React starts and then throws away: the sibling suspends inside a transition, so the
// committed page keeps its old client.
const never = new Promise<never>(() => undefined);
function Hold({ hold }: { hold: boolean }) {
  if (hold) throw never;
  return null;
}

function Counter({ clientId }: { clientId: string }) {
  return <output data-testid="reopened">{useReopenCounter(clientId)}</output>;
}

function View({ clientId, hold }: { clientId: string; hold: boolean }) {
  return (
    <Suspense fallback={null}>
      <Counter clientId={clientId} />
      <Hold hold={hold} />
    </Suspense>
  );
}

describe("useReopenCounter", () => {
  it("counts a reopening for the committed client, not for the client of a render that was thrown away", async () => {
    const control = installFakeBridge();
    const view = render(<View clientId="cad-1" hold={false} />);
    await waitFor(() => expect(control.listeners("main-window-reopened")).toBe(1));

    act(() => startTransition(() => view.rerender(<View clientId="cad-2" hold />)));
    act(() => control.emit("main-window-reopened", { target: "client", clientId: "cad-1", route: "model-current" }));
    expect(screen.getByTestId("reopened").textContent).toBe("1");

    act(() => control.emit("main-window-reopened", { target: "client", clientId: "cad-2", route: null }));
    expect(screen.getByTestId("reopened").textContent).toBe("1");
  });
});
