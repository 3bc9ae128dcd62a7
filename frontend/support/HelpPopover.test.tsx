import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { renderInMainWindow } from "../test/render";
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from "../test/fake-bridge/fakeBridge";
import type { AccountView } from "../account/types";
import { HelpPopover } from "./HelpPopover";

const alice: AccountView = {
  email: "alice@example.test", name: "Alice", totalPrintedSheets: 0, credentialPersistence: "local-sqlite",
  persistentLoginAvailable: true, verified: true,
};
const file = (id: string, fileName = `${id}.png`) => ({ id, fileName, size: 1048576, mimeType: "image/png" });

let shell: FakeBridgeControl;
beforeEach(() => {
  shell = installFakeBridge();
  shell.handle("support_remove_file", null);
});
afterEach(() => {
  removeFakeBridge();
});

function open(user: AccountView | null = alice) {
  return renderInMainWindow(<HelpPopover />, { showHelpPopover: true, currentUser: user });
}

async function fillForm(u: ReturnType<typeof userEvent.setup>, title = "Export fails") {
  await u.click(screen.getByRole("tab", { name: "Feedback" }));
  await u.type(screen.getByRole("textbox", { name: "Title" }), title);
  await u.type(screen.getByRole("textbox", { name: "Details" }), "It stops at sheet 3.");
}

describe("help articles", { timeout: 30_000 }, () => {
  it("a search for CTB in any case finds the spool article through its tag", async () => {
    const u = userEvent.setup();
    open();
    await u.type(screen.getByRole("searchbox", { name: /Search help/ }), "ctB");
    const questions = screen.getAllByRole("button", { expanded: false });
    expect(questions.map((q) => q.textContent)).toEqual(["What should I do if the print spool fails?"]);
    await u.click(questions[0]!);
    expect(screen.getByText(/CTB Plot Style file exists/)).toBeInTheDocument();
    await u.clear(screen.getByRole("searchbox", { name: /Search help/ }));
    await u.type(screen.getByRole("searchbox", { name: /Search help/ }), "nothing like this");
    expect(screen.getByText("No matching articles.")).toBeInTheDocument();
  });

  it("tabs follow Home, End and the arrow keys", async () => {
    const u = userEvent.setup();
    open();
    screen.getByRole("tab", { name: "FAQ" }).focus();
    await u.keyboard("{End}");
    expect(screen.getByRole("tab", { name: "Feedback" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("tab", { name: "Feedback" })).toHaveFocus();
    await u.keyboard("{ArrowLeft}");
    expect(screen.getByRole("tab", { name: "FAQ" })).toHaveAttribute("aria-selected", "true");
  });
});

// Typing whole texts takes a while on a loaded machine.
describe("feedback form", { timeout: 30_000 }, () => {
  it("an account not yet verified sees the sign-in panel", async () => {
    const u = userEvent.setup();
    const view = open({ ...alice, verified: false });
    await u.click(screen.getByRole("tab", { name: "Feedback" }));
    expect(screen.getByText("Sign in to submit feedback and view messages.")).toBeInTheDocument();
    await u.click(screen.getByRole("button", { name: "Sign in" }));
    expect(view.value.state.showLoginBlocker).toBe(true);
  });

  it("an e-mail without a dot after @ is refused by the form and nothing is sent", async () => {
    const u = userEvent.setup();
    open();
    await fillForm(u);
    const email = screen.getByRole("textbox", { name: "Contact email" });
    await u.clear(email);
    await u.type(email, "alice@example");
    await u.click(screen.getByRole("button", { name: "Submit feedback" }));
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Enter a valid email, a title (up to 160 characters), details (up to 20,000 characters), and an “Other” category (up to 100 characters) when needed.",
    );
    expect(shell.callsOf("support_submit")).toHaveLength(0);
  });

  it.each([
    { code: "attachment_size", message: "Each file can be at most 10 MiB; this one is larger." },
    { code: "attachment_not_file", message: "Only files can be attached, not folders." },
    { code: "attachment_changed", message: "The file changed after it was chosen. Choose it again." },
  ])("a refused file ($code) says why at the attachments field, which is marked invalid", async ({ code, message }) => {
    const u = userEvent.setup();
    open();
    shell.handle("support_pick_files", { reject: code });
    await u.click(screen.getByRole("tab", { name: "Feedback" }));
    const choose = screen.getByRole("button", { name: "Choose files" });
    await u.click(choose);
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent(message);
    expect(choose).toHaveAttribute("aria-invalid", "true");
    expect(choose).toHaveAccessibleDescription(message);
    // Shown at the field, before the hint, not at the end of the form.
    expect(alert.nextElementSibling).toHaveTextContent("Up to 5 files, 10 MiB each.");
  });

  it("a retry after a failure uploads only what is missing and reuses the request id until the title changes", async () => {
    const u = userEvent.setup();
    open();
    shell.handle("support_pick_files", [file("local_a"), file("local_b")]);
    let uploads = 0;
    shell.handle("support_upload_file", ({ id }: { id: string }) => {
      uploads += 1;
      if (id === "local_b" && uploads === 2) return { reject: "network_error" };
      return { attachment: { id: id.replace("local_", "att_") } };
    });
    shell.handle("support_submit", { reject: "network_error" });
    await fillForm(u);
    await u.click(screen.getByRole("button", { name: "Choose files" }));
    expect(await screen.findByText("local_b.png")).toBeInTheDocument();
    expect(screen.getAllByText("1.00 MiB")).toHaveLength(2);

    await u.click(screen.getByRole("button", { name: "Submit feedback" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("The request could not be completed");
    await u.click(screen.getByRole("button", { name: "Submit feedback" }));
    await waitFor(() => expect(shell.callsOf("support_submit")).toHaveLength(1));
    await u.click(screen.getByRole("button", { name: "Submit feedback" }));
    await waitFor(() => expect(shell.callsOf("support_submit")).toHaveLength(2));
    expect(shell.callsOf("support_upload_file").map((c) => (c.args as { id: string }).id)).toEqual(["local_a", "local_b", "local_b"]);
    const ids = shell.callsOf("support_submit").map((c) => (c.args as { input: { clientRequestId: string } }).input.clientRequestId);
    expect(ids[0]).toHaveLength(36);
    expect(ids[1]).toBe(ids[0]);

    await u.type(screen.getByRole("textbox", { name: "Title" }), " again");
    await u.click(screen.getByRole("button", { name: "Submit feedback" }));
    await waitFor(() => expect(shell.callsOf("support_submit")).toHaveLength(3));
    const third = shell.callsOf("support_submit")[2]!.args as { input: { clientRequestId: string; attachmentIds: string[]; language: string } };
    expect(third.input.clientRequestId).not.toBe(ids[0]);
    expect(third.input.attachmentIds).toEqual(["att_a", "att_b"]);
    expect(third.input.language).toBe("en");
  });

  it("a submitted form offers the thread and removes its files in the shell", async () => {
    const u = userEvent.setup();
    open();
    shell.handle("support_pick_files", [file("local_a")]);
    shell.handle("support_upload_file", { attachment: { id: "att_a" } });
    shell.handle("support_submit", { thread: { id: "thr_1" } });
    shell.handle("support_open_browser", null);
    await fillForm(u);
    await u.click(screen.getByRole("button", { name: "Choose files" }));
    await screen.findByText("local_a.png");
    await u.click(screen.getByRole("button", { name: "Submit feedback" }));
    expect(await screen.findByText("Thank you! Your feedback was submitted.")).toBeInTheDocument();
    expect(shell.callsOf("support_remove_file").map((c) => c.args)).toContainEqual({ id: "local_a" });
    await u.click(screen.getByRole("button", { name: "View feedback" }));
    expect(shell.callsOf("support_open_browser")[0]!.args).toEqual({ feedbackId: "thr_1", messages: false, lang: "en" });
  });

  it("drops attach only on the feedback tab", async () => {
    const u = userEvent.setup();
    open();
    shell.handle("support_drop_files", ({ paths }: { paths: string[] }) => paths.map((p, i) => file(`local_${i}`, p.split("/").pop())));
    await waitFor(() => expect(shell.listeners("pelvar://drag-drop")).toBe(0));
    act(() => shell.emit("pelvar://drag-drop", { type: "drop", paths: ["/home/a/x.png"], position: null }));
    expect(shell.callsOf("support_drop_files")).toHaveLength(0);
    await u.click(screen.getByRole("tab", { name: "Feedback" }));
    await waitFor(() => expect(shell.listeners("pelvar://drag-drop")).toBe(1));
    act(() => shell.emit("pelvar://drag-drop", { type: "drop", paths: ["/home/a/x.png"], position: null }));
    expect(await screen.findByText("x.png")).toBeInTheDocument();
    expect(shell.callsOf("support_drop_files")[0]!.args).toEqual({ paths: ["/home/a/x.png"] });
  });

  // The panel with Alice signed in through the window's own account state, which later
  // changes of the user reach (a user given to the render would stay fixed).
  async function openWithAliceSignedIn() {
    const view = renderInMainWindow(<HelpPopover />, { showHelpPopover: true });
    // The window first asks the shell who is signed in; let that answer (nobody) land
    // before the sign-ins below, or it would mark Alice unverified halfway through.
    await waitFor(() => expect(shell.callsOf("auth_status")).toHaveLength(1));
    await act(() => new Promise((done) => setTimeout(done, 0)));
    act(() => view.value.state.setCurrentUser(alice));
    shell.handle("support_pick_files", [file("local_a")]);
    return view;
  }

  it("signing in as another user removes the listed files and empties the form", async () => {
    const u = userEvent.setup();
    const view = await openWithAliceSignedIn();
    await fillForm(u);
    await u.click(screen.getByRole("button", { name: "Choose files" }));
    await screen.findByText("local_a.png");
    act(() => view.value.state.setCurrentUser({ ...alice, email: "bob@example.test" }));
    expect(screen.getByRole("textbox", { name: "Contact email" })).toHaveValue("bob@example.test");
    expect(screen.getByRole("textbox", { name: "Title" })).toHaveValue("");
    expect(screen.queryByText("local_a.png")).not.toBeInTheDocument();
    expect(shell.callsOf("support_remove_file").map((c) => c.args)).toContainEqual({ id: "local_a" });
  });

  it("a refresh of the same account keeps the draft, its files and an edited contact e-mail", async () => {
    const u = userEvent.setup();
    const view = await openWithAliceSignedIn();
    await fillForm(u);
    const contact = screen.getByRole("textbox", { name: "Contact email" });
    await u.clear(contact);
    await u.type(contact, "alice.work@example.test");
    await u.click(screen.getByRole("button", { name: "Choose files" }));
    await screen.findByText("local_a.png");
    // What every account refresh does: the same user shows as verifying until the shell answers.
    act(() => view.value.state.setCurrentUser({ ...alice, verified: false, verificationStatus: "verifying" }));
    expect(screen.getByText("Sign in to submit feedback and view messages.")).toBeInTheDocument();
    act(() => view.value.state.setCurrentUser({ ...alice, verificationStatus: "verified" }));
    expect(screen.getByRole("textbox", { name: "Contact email" })).toHaveValue("alice.work@example.test");
    expect(screen.getByRole("textbox", { name: "Title" })).toHaveValue("Export fails");
    expect(screen.getByRole("textbox", { name: "Details" })).toHaveValue("It stops at sheet 3.");
    expect(screen.getByText("local_a.png")).toBeInTheDocument();
    expect(shell.callsOf("support_remove_file")).toHaveLength(0);
  });
});

describe("opening and closing", () => {
  it("the panel opens after being closed, with the same hooks each time", async () => {
    const view = renderInMainWindow(<HelpPopover />, { currentUser: alice });
    expect(screen.queryByRole("tablist")).toBeNull();
    act(() => view.value.state.setShowHelpPopover(true));
    expect(await screen.findByRole("tablist")).toBeInTheDocument();
  });
});
