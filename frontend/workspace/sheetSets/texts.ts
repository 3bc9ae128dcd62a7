// The sheet-set page's built-in texts in English, Simplified and Traditional Chinese.
// Catalogue texts come from the message catalogue.
import { defineLocalTexts, localText } from "../../frame/messages/local";
import { interpolate } from "../../frame/messages/translate";

export const sheetSetTexts = defineLocalTexts({
  // Import.
  dstPickerTitle: { en: "Select AutoCAD Sheet Set", zh: "选择 AutoCAD 图纸集", zht: "選擇 AutoCAD 圖紙集" },
  dwgPickerTitle: { en: "Import DWG files…", zh: "导入 DWG 文件…", zht: "匯入 DWG 檔案…" },
  dstPickerUnavailable: { en: "The native DST picker is available in the desktop app only.", zh: "原生 DST 选择器仅在桌面客户端可用。", zht: "原生 DST 選擇器僅在桌面用戶端可用。" },
  dstPickerFailed: { en: "Unable to open the DST picker.", zh: "无法打开 DST 选择器。", zht: "無法開啟 DST 選擇器。" },
  readingDst: { en: "Reading and decoding DST…", zh: "正在读取并解析 DST…", zht: "正在讀取並解析 DST…" },
  resolvingReferences: { en: "Resolving drawing and layout references…", zh: "正在解析图纸与布局引用…", zht: "正在解析圖紙與配置引用…" },
  dstLoaded: { en: "Loaded {count} layouts from DST.", zh: "已从 DST 加载 {count} 个布局。", zht: "已從 DST 載入 {count} 個配置。" },
  dstFailed: { en: "DST could not be read: {error}", zh: "无法读取 DST：{error}", zht: "無法讀取 DST：{error}" },
  archiveFailures: {
    en: "{count} archive(s) could not be imported; the remaining archives were kept.",
    zh: "{count} 个压缩包无法导入；其余压缩包已保留。",
    zht: "{count} 個壓縮檔無法匯入；其餘壓縮檔已保留。",
  },
  cadDisconnected: { en: "CAD disconnected", zh: "CAD 已断开连接", zht: "CAD 已斷開連線" },
  // Overlay.
  parsingTitle: { en: "Parsing Drawing Set", zh: "正在解析图纸集", zht: "正在解析圖紙集" },
  detectedItems: { en: "Detected Drawing Items:", zh: "已识别图纸项：", zht: "已識別圖紙項：" },
  sheetsUnit: { en: "Sheets", zh: "张图纸", zht: "張圖紙" },
  indexingProgress: { en: "Indexing Progress", zh: "索引进度", zht: "索引進度" },
  // Page.
  virtualBadge: { en: "Virtual sheet set", zh: "虚拟图纸集", zht: "虛擬圖紙集" },
  removed: { en: "Drawing set removed", zh: "已移除图纸集", zht: "已移除圖紙集" },
  publishCompleted: { en: "Print job completed", zh: "打印任务已完成", zht: "列印任務已完成" },
  checkingSets: { en: "Checking sheet sets and print settings…", zh: "正在检查图纸集和打印设置…", zht: "正在檢查圖紙集和列印設定…" },
  publishingSets: { en: "Publishing sheet sets…", zh: "正在发布图纸集…", zht: "正在發佈圖紙集…" },
  advancedToggle: { en: "Advanced Plot Settings", zh: "高级打印设置", zht: "進階列印設定" },
  actions: { en: "Source actions", zh: "来源操作", zht: "來源操作" },
  cancel: { en: "Cancel", zh: "取消", zht: "取消" },
  close: { en: "Close", zh: "关闭", zht: "關閉" },
  // Properties.
  sheetSetProperties: { en: "Sheet Set Properties", zh: "图纸集特性", zht: "圖紙集性質" },
  subsetProperties: { en: "Subset Properties", zh: "子集特性", zht: "子集性質" },
  sheetProperties: { en: "Sheet Properties", zh: "图纸特性", zht: "圖紙性質" },
  properties: { en: "Properties", zh: "特性", zht: "性質" },
  inheritedFrom: { en: "Inherited from", zh: "继承自", zht: "繼承自" },
  defaultValue: { en: "Default", zh: "默认", zht: "預設" },
  resolved: { en: "Resolved", zh: "已解析", zht: "已解析" },
  yes: { en: "Yes", zh: "是", zht: "是" },
  no: { en: "No", zh: "否", zht: "否" },
  found: { en: "Found", zh: "已找到", zht: "已找到" },
  notFound: { en: "Not found", zh: "未找到", zht: "未找到" },
  followInclude: { en: "Follow each sheet’s “Include for Publish” setting", zh: "遵循每张图纸的“包含在发布中”设置", zht: "遵循每張圖紙的「包含在發佈中」設定" },
  warnings: { en: "Warnings", zh: "警告", zht: "警告" },
  rawTree: { en: "Raw AcSm property tree", zh: "原始 AcSm 特性树", zht: "原始 AcSm 性質樹" },
  readOnlyVirtual: { en: "Read-only view. Open the sheet set menu to edit.", zh: "只读视图。请从图纸集菜单进行编辑。", zht: "唯讀檢視。請從圖紙集選單進行編輯。" },
  readOnlyDst: { en: "Read-only · Edit this DST in AutoCAD SSM", zh: "只读 · 请在 AutoCAD 图纸集管理器中编辑此 DST", zht: "唯讀 · 請在 AutoCAD 圖紙集管理器中編輯此 DST" },
  // Section labels.
  "section.sheetSet": { en: "Sheet Set", zh: "图纸集", zht: "圖紙集" },
  "section.projectControl": { en: "Project Control", zh: "项目控制", zht: "專案控制" },
  "section.sheetCreation": { en: "Sheet Creation", zh: "图纸创建", zht: "圖紙建立" },
  "section.sheetPropertyDefinitions": { en: "Sheet Custom Property Definitions", zh: "图纸自定义特性定义", zht: "圖紙自訂性質定義" },
  "section.sheetSetCustomProperties": { en: "Sheet Set Custom Properties", zh: "图纸集自定义特性", zht: "圖紙集自訂性質" },
  "section.subset": { en: "Subset", zh: "子集", zht: "子集" },
  "section.sheet": { en: "Sheet", zh: "图纸", zht: "圖紙" },
  "section.sheetCustomProperties": { en: "Sheet Custom Properties", zh: "图纸自定义特性", zht: "圖紙自訂性質" },
  // Field labels.
  "field.name": { en: "Name", zh: "名称", zht: "名稱" },
  "field.dataFile": { en: "Sheet Set Data File", zh: "图纸集数据文件", zht: "圖紙集資料檔案" },
  "field.description": { en: "Description", zh: "说明", zht: "說明" },
  "field.modelView": { en: "Model View", zh: "模型视图", zht: "模型檢視" },
  "field.viewLabelBlock": { en: "View Label Block", zh: "视图标签块", zht: "檢視標籤圖塊" },
  "field.calloutBlocks": { en: "Callout Blocks", zh: "标注块", zht: "標註圖塊" },
  "field.pageSetupOverrides": { en: "Page Setup Overrides File", zh: "页面设置替代文件", zht: "頁面設定替代檔案" },
  "field.projectNumber": { en: "Project Number", zh: "项目编号", zht: "專案編號" },
  "field.projectName": { en: "Project Name", zh: "项目名称", zht: "專案名稱" },
  "field.projectPhase": { en: "Project Phase", zh: "项目阶段", zht: "專案階段" },
  "field.projectMilestone": { en: "Project Milestone", zh: "项目里程碑", zht: "專案里程碑" },
  "field.newSheetLocation": { en: "New Sheet Location", zh: "新图纸位置", zht: "新圖紙位置" },
  "field.creationTemplate": { en: "Sheet Creation Template", zh: "图纸创建样板", zht: "圖紙建立範本" },
  "field.promptForTemplate": { en: "Prompt for Template", zh: "提示选择样板", zht: "提示選擇範本" },
  "field.publishBehavior": { en: "Publish Sheets in Subset", zh: "发布子集中的图纸", zht: "發佈子集中的圖紙" },
  "field.title": { en: "Sheet Title", zh: "图纸标题", zht: "圖紙標題" },
  "field.number": { en: "Sheet Number", zh: "图纸编号", zht: "圖紙編號" },
  "field.includeForPublish": { en: "Include for Publish", zh: "包含在发布中", zht: "包含在發佈中" },
  "field.requiredLayout": { en: "Expected Layout", zh: "预期布局", zht: "預期配置" },
  "field.foundLayout": { en: "Found Layout", zh: "找到的布局", zht: "找到的配置" },
  "field.sheetSetName": { en: "Sheet Set", zh: "图纸集", zht: "圖紙集" },
  "field.revisionNumber": { en: "Revision Number", zh: "修订号", zht: "修訂號" },
  "field.revisionDate": { en: "Revision Date", zh: "修订日期", zht: "修訂日期" },
  "field.purpose": { en: "Issue Purpose", zh: "发布目的", zht: "發佈目的" },
  "field.category": { en: "Category", zh: "类别", zht: "類別" },
  "field.layoutHandle": { en: "Layout Handle", zh: "布局句柄", zht: "配置控制碼" },
  "field.layoutName": { en: "Actual Layout Name", zh: "实际布局名称", zht: "實際配置名稱" },
  "field.dwgPath": { en: "Resolved DWG Path", zh: "解析的 DWG 路径", zht: "解析的 DWG 路徑" },
  "field.absoluteDwgPath": { en: "DST Absolute Path", zh: "DST 绝对路径", zht: "DST 絕對路徑" },
  "field.relativeDwgPath": { en: "DST Relative Path", zh: "DST 相对路径", zht: "DST 相對路徑" },
  "field.uncDwgPath": { en: "DST UNC Path", zh: "DST UNC 路径", zht: "DST UNC 路徑" },
  "field.layoutResolution": { en: "Layout Resolution", zh: "布局解析", zht: "配置解析" },
});

export type SheetSetTextKey = keyof typeof sheetSetTexts;

/** A built-in text in the page's language ("en", "zh", "zht" or a locale code). */
export function sheetSetText(key: SheetSetTextKey, lang: string, values?: Record<string, string | number>): string {
  return interpolate(localText(sheetSetTexts, key, lang), values);
}
