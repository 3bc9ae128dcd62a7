// The sheet-set page's built-in texts: English, and one Simplified Chinese text that every
// other language shows. Catalogue texts come from the message catalogue.
import { defineLocalTexts, localText } from "../../frame/messages/local";
import { interpolate } from "../../frame/messages/translate";

export const sheetSetTexts = defineLocalTexts({
  // Import.
  dstPickerTitle: { en: "Select AutoCAD Sheet Set", zh: "选择 AutoCAD 图纸集" },
  dwgPickerTitle: { en: "Import DWG files…", zh: "导入 DWG 文件…" },
  dstPickerUnavailable: { en: "The native DST picker is available in the desktop app only.", zh: "原生 DST 选择器仅在桌面客户端可用。" },
  dstPickerFailed: { en: "Unable to open the DST picker.", zh: "无法打开 DST 选择器。" },
  readingDst: { en: "Reading and decoding DST…", zh: "正在读取并解析 DST…" },
  resolvingReferences: { en: "Resolving drawing and layout references…", zh: "正在解析图纸与布局引用…" },
  dstLoaded: { en: "Loaded {count} layouts from DST.", zh: "已从 DST 加载 {count} 个布局。" },
  dstFailed: { en: "DST could not be read: {error}", zh: "无法读取 DST：{error}" },
  archiveFailures: {
    en: "{count} archive(s) could not be imported; the remaining archives were kept.",
    zh: "{count} 个压缩包无法导入；其余压缩包已保留。",
  },
  cadDisconnected: { en: "CAD disconnected", zh: "CAD 已断开连接" },
  // Overlay.
  parsingTitle: { en: "Parsing Drawing Set", zh: "正在解析图纸集" },
  detectedItems: { en: "Detected Drawing Items:", zh: "已识别图纸项：" },
  sheetsUnit: { en: "Sheets", zh: "张图纸" },
  indexingProgress: { en: "Indexing Progress", zh: "索引进度" },
  // Page.
  virtualBadge: { en: "Virtual sheet set", zh: "虚拟图纸集" },
  removed: { en: "Drawing set removed", zh: "已移除图纸集" },
  publishCompleted: { en: "Print job completed", zh: "打印任务已完成" },
  checkingSets: { en: "Checking sheet sets and print settings…", zh: "正在检查图纸集和打印设置…" },
  publishingSets: { en: "Publishing sheet sets…", zh: "正在发布图纸集…" },
  advancedToggle: { en: "Advanced Plot Settings", zh: "高级打印设置" },
  actions: { en: "Source actions", zh: "来源操作" },
  cancel: { en: "Cancel", zh: "取消" },
  close: { en: "Close", zh: "关闭" },
  // Properties.
  sheetSetProperties: { en: "Sheet Set Properties", zh: "图纸集特性" },
  subsetProperties: { en: "Subset Properties", zh: "子集特性" },
  sheetProperties: { en: "Sheet Properties", zh: "图纸特性" },
  properties: { en: "Properties", zh: "特性" },
  inheritedFrom: { en: "Inherited from", zh: "继承自" },
  defaultValue: { en: "Default", zh: "默认" },
  resolved: { en: "Resolved", zh: "已解析" },
  yes: { en: "Yes", zh: "是" },
  no: { en: "No", zh: "否" },
  found: { en: "Found", zh: "已找到" },
  notFound: { en: "Not found", zh: "未找到" },
  followInclude: { en: "Follow each sheet’s “Include for Publish” setting", zh: "遵循每张图纸的“包含在发布中”设置" },
  warnings: { en: "Warnings", zh: "警告" },
  rawTree: { en: "Raw AcSm property tree", zh: "原始 AcSm 特性树" },
  readOnlyVirtual: { en: "Read-only view. Open the sheet set menu to edit.", zh: "只读视图。请从图纸集菜单进行编辑。" },
  readOnlyDst: { en: "Read-only · Edit this DST in AutoCAD SSM", zh: "只读 · 请在 AutoCAD 图纸集管理器中编辑此 DST" },
  // Section labels.
  "section.sheetSet": { en: "Sheet Set", zh: "图纸集" },
  "section.projectControl": { en: "Project Control", zh: "项目控制" },
  "section.sheetCreation": { en: "Sheet Creation", zh: "图纸创建" },
  "section.sheetPropertyDefinitions": { en: "Sheet Custom Property Definitions", zh: "图纸自定义特性定义" },
  "section.sheetSetCustomProperties": { en: "Sheet Set Custom Properties", zh: "图纸集自定义特性" },
  "section.subset": { en: "Subset", zh: "子集" },
  "section.sheet": { en: "Sheet", zh: "图纸" },
  "section.sheetCustomProperties": { en: "Sheet Custom Properties", zh: "图纸自定义特性" },
  // Field labels.
  "field.name": { en: "Name", zh: "名称" },
  "field.dataFile": { en: "Sheet Set Data File", zh: "图纸集数据文件" },
  "field.description": { en: "Description", zh: "说明" },
  "field.modelView": { en: "Model View", zh: "模型视图" },
  "field.viewLabelBlock": { en: "View Label Block", zh: "视图标签块" },
  "field.calloutBlocks": { en: "Callout Blocks", zh: "标注块" },
  "field.pageSetupOverrides": { en: "Page Setup Overrides File", zh: "页面设置替代文件" },
  "field.projectNumber": { en: "Project Number", zh: "项目编号" },
  "field.projectName": { en: "Project Name", zh: "项目名称" },
  "field.projectPhase": { en: "Project Phase", zh: "项目阶段" },
  "field.projectMilestone": { en: "Project Milestone", zh: "项目里程碑" },
  "field.newSheetLocation": { en: "New Sheet Location", zh: "新图纸位置" },
  "field.creationTemplate": { en: "Sheet Creation Template", zh: "图纸创建样板" },
  "field.promptForTemplate": { en: "Prompt for Template", zh: "提示选择样板" },
  "field.publishBehavior": { en: "Publish Sheets in Subset", zh: "发布子集中的图纸" },
  "field.title": { en: "Sheet Title", zh: "图纸标题" },
  "field.number": { en: "Sheet Number", zh: "图纸编号" },
  "field.includeForPublish": { en: "Include for Publish", zh: "包含在发布中" },
  "field.requiredLayout": { en: "Expected Layout", zh: "预期布局" },
  "field.foundLayout": { en: "Found Layout", zh: "找到的布局" },
  "field.sheetSetName": { en: "Sheet Set", zh: "图纸集" },
  "field.revisionNumber": { en: "Revision Number", zh: "修订号" },
  "field.revisionDate": { en: "Revision Date", zh: "修订日期" },
  "field.purpose": { en: "Issue Purpose", zh: "发布目的" },
  "field.category": { en: "Category", zh: "类别" },
  "field.layoutHandle": { en: "Layout Handle", zh: "布局句柄" },
  "field.layoutName": { en: "Actual Layout Name", zh: "实际布局名称" },
  "field.dwgPath": { en: "Resolved DWG Path", zh: "解析的 DWG 路径" },
  "field.absoluteDwgPath": { en: "DST Absolute Path", zh: "DST 绝对路径" },
  "field.relativeDwgPath": { en: "DST Relative Path", zh: "DST 相对路径" },
  "field.uncDwgPath": { en: "DST UNC Path", zh: "DST UNC 路径" },
  "field.layoutResolution": { en: "Layout Resolution", zh: "布局解析" },
});

export type SheetSetTextKey = keyof typeof sheetSetTexts;

/** A built-in text: English for English, the Simplified text for every other language. */
export function sheetSetText(key: SheetSetTextKey, lang: string, values?: Record<string, string | number>): string {
  return interpolate(localText(sheetSetTexts, key, lang === "en" || lang === "en-US" ? "en" : "zh"), values);
}
