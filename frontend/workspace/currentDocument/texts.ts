// The texts of the current-document page, its publish flow and its dialogs.
import { defineLocalTexts, localText } from "../../frame/messages/local";

export const currentDocumentTexts = defineLocalTexts({
  activeDocument: { en: "Active Document", zh: "当前文档", zht: "目前文件" },
  multiDrawing: { en: "Multi-Drawing Batch", zh: "多图纸批量", zht: "多圖紙批次" },
  pageDescription: {
    en: "Recognize the frames of the drawing open in CAD, check their papers and publish them as PDF files.",
    zh: "识别 CAD 中打开图纸的图框，核对纸张后发布为 PDF 文件。",
    zht: "辨識 CAD 中開啟圖紙的圖框，核對紙張後發佈為 PDF 檔案。",
  },
  noDrawing: { en: "No drawing", zh: "无图纸", zht: "無圖紙" },
  removeSelected: { en: "Remove Selected ({count})", zh: "移除所选 ({count})", zht: "移除所選 ({count})" },
  removedRows: { en: "Successfully removed {count} selected drawing(s)", zh: "已移除 {count} 个所选图框", zht: "已移除 {count} 個所選圖框" },
  rescan: { en: "Re-scan frames", zh: "重新识别图框", zht: "重新辨識圖框" },
  recognizing: { en: "Recognizing…", zh: "识别中…", zht: "辨識中…" },
  counter: {
    en: "Loaded {count} frame bounds, {selected} selected currently",
    zh: "已载入 {count} 个图框，当前选中 {selected} 个",
    zht: "已載入 {count} 個圖框，目前選取 {selected} 個",
  },
  spaceModel: { en: "Model", zh: "模型", zht: "模型" },
  spacePaper: { en: "Layout", zh: "布局", zht: "配置" },
  spaceCurrent: { en: "Current", zh: "当前", zht: "目前" },
  spaceLabel: { en: "Space", zh: "空间", zht: "空間" },
  colId: { en: "ID", zh: "序号", zht: "序號" },
  colName: { en: "Sheet Name", zh: "图纸名称", zht: "圖紙名稱" },
  colFrameSize: { en: "Frame Size (mm)", zh: "图框尺寸 (mm)", zht: "圖框尺寸 (mm)" },
  colScale: { en: "Scale", zh: "比例", zht: "比例" },
  colPaper: { en: "Paper", zh: "纸张", zht: "紙張" },
  colSpace: { en: "Layout Space", zh: "布局空间", zht: "配置空間" },
  colStatus: { en: "Status", zh: "状态", zht: "狀態" },
  columns: { en: "Columns", zh: "列", zht: "欄位" },
  selectAll: { en: "Select all frames", zh: "全选图框", zht: "全選圖框" },
  selectRow: { en: "Select frame {id}", zh: "选择图框 {id}", zht: "選取圖框 {id}" },
  statusPending: { en: "Pending", zh: "待打印", zht: "待列印" },
  statusPrinting: { en: "Printing", zh: "打印中", zht: "列印中" },
  statusPrinted: { en: "Printed", zh: "已打印", zht: "已列印" },
  statusCancelled: { en: "Cancelled", zh: "已取消", zht: "已取消" },
  statusFailed: { en: "Failed", zh: "失败", zht: "失敗" },
  loadingTitle: { en: "Analyzing drawing frames…", zh: "正在分析图框…", zht: "正在分析圖框…" },
  loadingDetail: { en: "Reading geometry and matching paper sizes", zh: "正在读取几何并匹配纸张", zht: "正在讀取幾何並比對紙張" },
  emptyTitle: { en: "No Sheet Frames Extracted", zh: "未提取到图框", zht: "未擷取到圖框" },
  emptyDetail: {
    en: "Run frame extraction again to identify printable viewports and layout frames.",
    zh: "请重新运行图框识别，以找出可打印的视口和布局图框。",
    zht: "請重新執行圖框辨識，以找出可列印的視埠和配置圖框。",
  },
  filteredTitle: { en: "No frames match the current filter", zh: "没有符合当前筛选的图框", zht: "沒有符合目前篩選的圖框" },
  filteredDetail: {
    en: "Switch the space filter or run frame extraction again.",
    zh: "请切换空间筛选或重新识别图框。",
    zht: "請切換空間篩選或重新辨識圖框。",
  },
  recognizeAgain: { en: "Recognize Frames Again", zh: "重新识别图框", zht: "重新辨識圖框" },
  changePaper: { en: "Change paper ({count})", zh: "更改纸张 ({count})", zht: "變更紙張 ({count})" },
  bannerTitle: { en: "Some drawings have unmatched paper sizes", zh: "部分图框未匹配到纸张", zht: "部分圖框未比對到紙張" },
  bannerDetails: {
    en: "Choose a paper for the flagged frames, or add the paper size to the plotter in CAD and recognize again.",
    zh: "请为标记的图框选择纸张，或在 CAD 中为打印机添加该纸张后重新识别。",
    zht: "請為標記的圖框選擇紙張，或在 CAD 中為印表機加入該紙張後重新辨識。",
  },
  bannerButton: { en: "Configure in CAD", zh: "在 CAD 中配置", zht: "在 CAD 中設定" },
  dismiss: { en: "Dismiss", zh: "关闭提示", zht: "關閉提示" },
  noClientConnected: { en: "No CAD client is connected", zh: "未连接 CAD 客户端", zht: "未連線 CAD 用戶端" },
  openingPlotDialog: { en: "Opening the CAD Plot dialog…", zh: "正在打开 CAD 打印对话框…", zht: "正在開啟 CAD 列印對話方塊…" },
  plotDialogFailed: { en: "Unable to open the CAD Plot dialog", zh: "无法打开 CAD 打印对话框", zht: "無法開啟 CAD 列印對話方塊" },
  fontRepairFailed: {
    en: "Missing-font replacement could not be completed. Frame recognition will continue.",
    zh: "缺失字体替换未完成，将继续识别图框。",
    zht: "缺失字型替換未完成，將繼續辨識圖框。",
  },
  extractionFailed: { en: "Extraction failed: {detail}", zh: "识别失败：{detail}", zht: "辨識失敗：{detail}" },
  stillRecognizing: { en: "Frame recognition is still running.", zh: "图框识别仍在进行中。", zht: "圖框辨識仍在進行中。" },
  noPrintableFrames: { en: "No printable frames were recognized.", zh: "未识别到可打印的图框。", zht: "未辨識到可列印的圖框。" },
  cannotVerify: {
    en: "The extracted drawing cannot be verified. Re-extract frames from the active CAD document before printing.",
    zh: "无法核对已识别的图纸。请先从当前 CAD 文档重新识别图框再打印。",
    zht: "無法核對已辨識的圖紙。請先從目前 CAD 文件重新辨識圖框再列印。",
  },
  activeNotVerified: {
    en: "The active CAD drawing could not be verified. Printing was not started.",
    zh: "无法核对当前 CAD 图纸，未开始打印。",
    zht: "無法核對目前 CAD 圖紙，未開始列印。",
  },
  noSheets: { en: "No sheets available to publish!", zh: "没有可发布的图纸！", zht: "沒有可發佈的圖紙！" },
  noOutputFolder: {
    en: "Choose an output folder in Settings › Basic Print Settings before publishing.",
    zh: "请先在“设置 › 基础打印设置”中选择输出文件夹，再发布。",
    zht: "請先在「設定 › 基礎列印設定」中選擇輸出資料夾，再發佈。",
  },
  printFailed: { en: "Print failed: {detail}", zh: "打印失败：{detail}", zht: "列印失敗：{detail}" },
  unmatchedNotStarted: {
    en: "{count} selected frame(s) have no matching paper. Printing was not started.",
    zh: "{count} 个所选图框没有匹配的纸张，未开始打印。",
    zht: "{count} 個所選圖框沒有相符的紙張，未開始列印。",
  },
  unmatched: { en: "{count} selected frame(s) have no matching paper.", zh: "{count} 个所选图框没有匹配的纸张。", zht: "{count} 個所選圖框沒有相符的紙張。" },
  taskStopped: { en: "Publish task stopped", zh: "发布任务已停止", zht: "發佈任務已停止" },
  noTemplate: { en: "No naming template is selected.", zh: "未选择命名模板。", zht: "未選擇命名範本。" },
  noMergeFormula: {
    en: "The selected naming template does not support merged output.",
    zh: "所选命名模板不支持合并输出。",
    zht: "所選命名範本不支援合併輸出。",
  },
  noSingleFormula: {
    en: "The selected naming template does not support single-file output.",
    zh: "所选命名模板不支持单文件输出。",
    zht: "所選命名範本不支援單檔輸出。",
  },
  mismatchTitle: { en: "The active CAD drawing has changed", zh: "当前 CAD 图纸已变更", zht: "目前 CAD 圖紙已變更" },
  mismatchText: {
    en: "The extracted frames do not belong to the active drawing. Refresh to recognize the active drawing again; printing will not start.",
    zh: "已识别的图框不属于当前图纸。请刷新以重新识别当前图纸；不会开始打印。",
    zht: "已辨識的圖框不屬於目前圖紙。請重新整理以重新辨識目前圖紙；不會開始列印。",
  },
  recognized: { en: "Recognized", zh: "已识别", zht: "已辨識" },
  activeNow: { en: "Active now", zh: "当前打开", zht: "目前開啟" },
  close: { en: "Close", zh: "关闭", zht: "關閉" },
  refresh: { en: "Refresh", zh: "刷新", zht: "重新整理" },
  refreshing: { en: "Refreshing…", zh: "刷新中…", zht: "重新整理中…" },
});

export type CurrentDocumentTextKey = keyof typeof currentDocumentTexts;

/** A page text in the language, with its {placeholders} filled. */
export function cdText(key: CurrentDocumentTextKey, lang: string, values: Record<string, string | number> = {}): string {
  return localText(currentDocumentTexts, key, lang).replace(/\{(\w+)\}/g, (m, name: string) =>
    name in values ? String(values[name]) : m,
  );
}
