// The command bar's five navigation commands, their filter and the keyboard selection. Pure.
import { localText } from "../messages/local";
import type { MainTab, PrintMode } from "../routeTable";
import { commandTexts } from "./texts";

export type CommandId = "current-print" | "model-batch" | "sheet-set" | "print-history" | "global-settings";
export type CommandTone = "blue" | "purple" | "emerald" | "amber" | "gray";

/** What running a command does: a destination through the route slice, or a direct tab change. */
export type CommandAction = { destination: "model_current" } | { tab: MainTab; printMode?: PrintMode };

interface CommandDefinition {
  id: CommandId;
  tone: CommandTone;
  text: "currentPrint" | "modelBatch" | "sheetSet" | "history" | "settings";
  action: CommandAction;
}

const COMMANDS: readonly CommandDefinition[] = [
  { id: "current-print", tone: "blue", text: "currentPrint", action: { destination: "model_current" } },
  { id: "model-batch", tone: "purple", text: "modelBatch", action: { tab: "model", printMode: "single" } },
  { id: "sheet-set", tone: "emerald", text: "sheetSet", action: { tab: "sheetset" } },
  { id: "print-history", tone: "amber", text: "history", action: { tab: "history" } },
  { id: "global-settings", tone: "gray", text: "settings", action: { tab: "settings" } },
];

export interface QuickCommand {
  id: CommandId;
  tone: CommandTone;
  title: string;
  description: string;
  toast: string;
  action: CommandAction;
}

export function quickCommands(lang: string): QuickCommand[] {
  return COMMANDS.map(({ id, tone, text, action }) => ({
    id,
    tone,
    action,
    title: localText(commandTexts, `${text}Title`, lang),
    description: localText(commandTexts, `${text}Desc`, lang),
    toast: localText(commandTexts, `${text}Toast`, lang),
  }));
}

/** A command is listed when the query, without regard to case, is part of its title or description. */
export function filterCommands(commands: readonly QuickCommand[], query: string): QuickCommand[] {
  const q = query.toLowerCase();
  if (!q) return [...commands];
  return commands.filter((c) => c.title.toLowerCase().includes(q) || c.description.toLowerCase().includes(q));
}

/** Arrow Down and Up move the selection through the rows, wrapping at both ends. */
export function moveSelection(index: number, count: number, step: 1 | -1): number {
  if (count <= 0) return 0;
  const from = Math.min(Math.max(index, 0), count - 1);
  return (from + step + count) % count;
}
