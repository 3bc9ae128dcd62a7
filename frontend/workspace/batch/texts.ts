// The texts of the multi-drawing page, its queue operations and its batch run.
import { defineLocalTexts, localText } from "../../frame/messages/local";

export const batchTexts = defineLocalTexts({
  addDrawings: { en: "Add Drawings...", zh: "添加图纸...", zht: "新增圖紙..." },
  addFiles: { en: "Add Files", zh: "添加文件", zht: "新增檔案" },
  addFolderFlat: { en: "From Folder (Flat)", zh: "从文件夹添加（仅当前层）", zht: "從資料夾新增（僅目前層）" },
  addFolderRecursive: { en: "From Folder (Recursive)", zh: "从文件夹添加（含子文件夹）", zht: "從資料夾新增（含子資料夾）" },
  filesDialogTitle: { en: "Select DWG/DXF Files", zh: "选择 DWG/DXF 文件", zht: "選擇 DWG/DXF 檔案" },
  folderDialogTitle: { en: "Select Folder Containing DWG Files", zh: "选择包含 DWG 文件的文件夹", zht: "選擇包含 DWG 檔案的資料夾" },
  recursiveDialogTitle: { en: "Select Root Folder (Recursive DWG Scan)", zh: "选择根文件夹（递归扫描 DWG）", zht: "選擇根資料夾（遞迴掃描 DWG）" },
  fileSelectionFailed: { en: "File selection failed", zh: "文件选择失败", zht: "檔案選擇失敗" },
  scanning: { en: "Requesting backend to scan files...", zh: "正在请求后台扫描文件...", zht: "正在請求後端掃描檔案..." },
  deepScanning: { en: "Requesting backend to deep scan files...", zh: "正在请求后台深度扫描文件...", zht: "正在請求後端深度掃描檔案..." },
  noneInFolder: { en: "No DWG/DXF files found in the directory", zh: "该目录中未找到 DWG/DXF 文件", zht: "該目錄中未找到 DWG/DXF 檔案" },
  noneInTree: { en: "No DWG/DXF files found in the directory tree", zh: "该目录树中未找到 DWG/DXF 文件", zht: "該目錄樹中未找到 DWG/DXF 檔案" },
  scanFailed: { en: "Folder scan failed", zh: "文件夹扫描失败", zht: "資料夾掃描失敗" },
  recursiveScanFailed: { en: "Recursive folder scan failed", zh: "递归文件夹扫描失败", zht: "遞迴資料夾掃描失敗" },
  desktopNeeded: {
    en: "Full file paths are only available in the desktop app; open Draftory Pelvar to add drawings.",
    zh: "只有桌面客户端能读取完整文件路径，请在 Draftory Pelvar 桌面端添加图纸。",
    zht: "只有桌面用戶端能讀取完整檔案路徑，請在 Draftory Pelvar 桌面端新增圖紙。",
  },
  recursiveDesktopNeeded: {
    en: "The recursive folder scan needs the desktop app.",
    zh: "递归扫描文件夹需要桌面客户端。",
    zht: "遞迴掃描資料夾需要桌面用戶端。",
  },
  added: { en: "Added {count} file(s) successfully!", zh: "成功添加 {count} 个文件！", zht: "成功新增 {count} 個檔案！" },
  noNew: { en: "No new files to add (duplicates skipped)", zh: "没有可添加的新文件（已跳过重复项）", zht: "沒有可新增的新檔案（已略過重複項）" },
  dropTitle: { en: "Drop DWG/DXF files or folders", zh: "拖放 DWG/DXF 文件或文件夹", zht: "拖放 DWG/DXF 檔案或資料夾" },
  dropHint: { en: "Folders are scanned recursively.", zh: "文件夹将被递归扫描。", zht: "資料夾將被遞迴掃描。" },
  dropIgnored: {
    en: "Imported supported drawings; ignored {unsupported} unsupported item(s), {failed} folder(s) failed.",
    zh: "已导入支持的图纸；忽略 {unsupported} 个不支持的项目，{failed} 个文件夹失败。",
    zht: "已匯入支援的圖紙；略過 {unsupported} 個不支援的項目，{failed} 個資料夾失敗。",
  },
  dropNothing: { en: "No DWG/DXF files were found.", zh: "未找到 DWG/DXF 文件。", zht: "未找到 DWG/DXF 檔案。" },
  dropFailed: { en: "Dropped items could not be imported.", zh: "无法导入拖放的项目。", zht: "無法匯入拖放的項目。" },
  removeSelected: { en: "Remove Selected ({count})", zh: "移除所选 ({count})", zht: "移除所選 ({count})" },
  removedSelected: {
    en: "Successfully removed {count} selected file(s) from queue",
    zh: "已从队列中移除 {count} 个所选文件",
    zht: "已從佇列中移除 {count} 個所選檔案",
  },
  removed: { en: "Removed {name}", zh: "已移除 {name}", zht: "已移除 {name}" },
  remove: { en: "Remove {name}", zh: "移除 {name}", zht: "移除 {name}" },
  queueCount: { en: "{count} drawing(s) queued, {selected} selected", zh: "队列中 {count} 个图纸，已选 {selected} 个", zht: "佇列中 {count} 個圖紙，已選 {selected} 個" },
  colFile: { en: "File", zh: "文件", zht: "檔案" },
  colPath: { en: "Path", zh: "路径", zht: "路徑" },
  selectAll: { en: "Select all", zh: "全选", zht: "全選" },
  emptyTitle: { en: "No drawings queued", zh: "队列中还没有图纸", zht: "佇列中還沒有圖紙" },
  emptyText: {
    en: "Add DWG/DXF files or folders, or drop them here. Each drawing is opened, recognized, published and closed in turn.",
    zh: "添加 DWG/DXF 文件或文件夹，或直接拖放到此处。每个图纸将依次打开、识别、发布并关闭。",
    zht: "新增 DWG/DXF 檔案或資料夾，或直接拖放到此處。每個圖紙將依序開啟、辨識、發佈並關閉。",
  },
  noClient: { en: "No CAD client connected.", zh: "没有已连接的 CAD 客户端。", zht: "沒有已連線的 CAD 用戶端。" },
  noDrawings: { en: "No valid DWG files are available.", zh: "没有可用的 DWG 文件。", zht: "沒有可用的 DWG 檔案。" },
  noOpenDrawing: {
    en: "Open any drawing in the CAD program first: the printer's paper sizes are read from the open drawing. The batch then opens each queued drawing itself.",
    zh: "请先在 CAD 中打开任意一张图纸：打印机的纸张尺寸需从已打开的图纸读取。之后批量发布会自行打开队列中的每张图纸。",
    zht: "請先在 CAD 中開啟任意一張圖紙：印表機的紙張尺寸需從已開啟的圖紙讀取。之後批次發佈會自行開啟佇列中的每張圖紙。",
  },
  noOutputFolder: {
    en: "Choose an output folder in Settings › Basic Print Settings before publishing.",
    zh: "请先在“设置 › 基础打印设置”中选择输出文件夹，再发布。",
    zht: "請先在「設定 › 基礎列印設定」中選擇輸出資料夾，再發佈。",
  },
});

export type BatchTextName = keyof typeof batchTexts;

export function batchText(key: BatchTextName, lang: string, values?: Record<string, string | number>): string {
  let text = localText(batchTexts, key, lang);
  for (const [name, value] of Object.entries(values ?? {})) text = text.split(`{${name}}`).join(String(value));
  return text;
}
