import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { useAppUIStore } from "../../frame/appearance/appUIStore";
import { installFakeBridge, removeFakeBridge } from "../../test/fake-bridge/fakeBridge";
import { openOutputFolderOrToast } from "./outputFolders";

beforeEach(() => useAppUIStore.setState({ locale: "en-US" }));
afterEach(() => removeFakeBridge());

describe("opening an output folder from a button", () => {
  const headline = (detail: string) => `Unable to open the output directory: ${detail}`;

  it.each([
    { case: "no folder set", shell: false, path: " ", message: "No output folder is set.", details: "" },
    { case: "outside the desktop app", shell: false, path: "/out", message: "Folders can be opened from the desktop app only.", details: "" },
    {
      case: "the shell refuses",
      shell: true,
      path: "/out/file.pdf",
      message: "The output path is not a folder.",
      details: "Details: Output path is not a directory.",
    },
  ])("$case: one error toast with the failure's sentence and the raw reason as details", async ({ shell, path, message, details }) => {
    if (shell) installFakeBridge().handle("open_output_directory", { reject: "Output path is not a directory." });
    const toast = vi.fn();
    await openOutputFolderOrToast(path, toast);
    await openOutputFolderOrToast(path, toast, headline);
    expect(toast.mock.calls).toEqual([
      ["error", message, details],
      ["error", headline(message), details],
    ]);
  });

  it("shows nothing when the shell opens the folder", async () => {
    const shell = installFakeBridge();
    shell.handle("open_output_directory", null);
    const toast = vi.fn();
    await openOutputFolderOrToast(" /out/Plan ", toast);
    expect(shell.callsOf("open_output_directory").map((c) => c.args)).toEqual([{ path: "/out/Plan" }]);
    expect(toast).not.toHaveBeenCalled();
  });
});
