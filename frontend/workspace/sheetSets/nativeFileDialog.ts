// The desktop file dialog with its four outcomes, and the pickers of the sheet-set and
// drawing sources.
import type { OpenDialogOptions } from "../../../stand-ins/desktop/bridge/pelvar-bridge";
import { inShell, openDialog } from "../../frame/bridge/bridge";

export type NativeDialogResult =
  | { status: "unavailable" }
  | { status: "cancelled" }
  | { status: "selected"; paths: string[] }
  | { status: "error"; error: unknown };

export async function openNativeDialog(options: OpenDialogOptions): Promise<NativeDialogResult> {
  if (!inShell()) return { status: "unavailable" };
  let picked: null | string | string[];
  try {
    picked = await openDialog(options);
  } catch (error) {
    return { status: "error", error };
  }
  const paths = picked == null ? [] : Array.isArray(picked) ? picked : [picked];
  return paths.length === 0 ? { status: "cancelled" } : { status: "selected", paths };
}

const files = (title: string, name: string, extensions: string[]) =>
  openNativeDialog({ title, multiple: true, filters: [{ name, extensions }] });

export const pickFolder = (title: string) => openNativeDialog({ title, directory: true, multiple: false });
export const pickDrawingFiles = (title: string) => files(title, "DWG/DXF Files", ["dwg", "dxf"]);
export const pickSheetSetFiles = (title: string) => files(title, "AutoCAD Sheet Set", ["dst"]);
export const pickDwgFiles = (title: string) => files(title, "AutoCAD Drawing", ["dwg"]);
export const pickArchiveFiles = (title: string) => files(title, "SSM Sheet Set Archive", ["zip"]);
