// The shell commands that read and write naming-rules files through native dialogs.
declare module "../../frame/bridge/commands" {
  interface ShellCommands {
    import_naming_rules_file: {
      args: { title: string };
      result: { status: "selected"; contents: string } | { status: "cancelled" };
    };
    export_naming_rules_file: {
      args: { contents: string; title: string; fileName: string };
      result: { status: "saved" | "cancelled" };
    };
  }
}

export {};
