// The texts of the publish capsule and the advanced print panel.
import { defineLocalTexts, localText } from "../../frame/messages/local";

export const overrideTexts = defineLocalTexts({
  publish: { en: "Publish / Print (Ctrl+P)", zh: "发布 / 打印 (Ctrl+P)", zht: "發佈 / 列印 (Ctrl+P)" },
  advanced: { en: "Advanced Print Configuration", zh: "高级打印配置", zht: "進階列印設定" },
  close: { en: "Close", zh: "关闭", zht: "關閉" },
  completed: { en: "Print job completed", zh: "打印任务已完成", zht: "列印工作已完成" },
  preparingCurrent: { en: "Preparing the current drawing…", zh: "正在准备当前图纸…", zht: "正在準備目前圖紙…" },
  printingCurrent: { en: "Printing the current drawing…", zh: "正在打印当前图纸…", zht: "正在列印目前圖紙…" },
  preparingBatch: { en: "Preparing the batch print job…", zh: "正在准备批量打印任务…", zht: "正在準備批次列印工作…" },
  printingBatch: { en: "Printing the batch…", zh: "正在批量打印…", zht: "正在批次列印…" },
  recognizing: { en: "Recognizing drawings…", zh: "正在识别图纸…", zht: "正在辨識圖紙…" },
  noPrintable: { en: "No Printable Drawings", zh: "没有可打印的图纸", zht: "沒有可列印的圖紙" },
  unavailable: { en: "Print Unavailable", zh: "暂不可打印", zht: "暫不可列印" },
  checkDrawingSet: { en: "Check a Drawing Set First", zh: "请先勾选图纸", zht: "請先勾選圖紙" },
  printNow: { en: "Print Now", zh: "立即打印", zht: "立即列印" },
  publishSelected: { en: "Publish Selected ({count})", zh: "发布所选 ({count})", zht: "發佈所選 ({count})" },
  styleChanged: { en: "Plot style: {from} → {to}. ", zh: "打印样式：{from} → {to}。", zht: "列印樣式：{from} → {to}。" },
  styleFollow: { en: "This publish will use the system style.", zh: "本次发布将使用系统样式。", zht: "本次發佈將使用系統樣式。" },
  styleOverride: {
    en: "This publish will temporarily override the system style.",
    zh: "本次发布将临时覆盖系统样式。",
    zht: "本次發佈將暫時覆蓋系統樣式。",
  },
  paperChanged: { en: "Paper strategy: {from} → {to}. ", zh: "纸张策略：{from} → {to}。", zht: "紙張策略：{from} → {to}。" },
  paperFollow: { en: "Each frame will use its matched paper.", zh: "每个图框将使用其匹配的纸张。", zht: "每個圖框將使用其匹配的紙張。" },
  paperOverride: { en: "Every frame in this publish will use this paper.", zh: "本次发布的所有图框都将使用该纸张。", zht: "本次發佈的所有圖框都將使用該紙張。" },
  ruleChanged: { en: "Naming template: {from} → {to}. Output paths, PDF names", zh: "命名模板：{from} → {to}。输出路径、PDF 名称", zht: "命名範本：{from} → {to}。輸出路徑、PDF 名稱" },
  rulePageNames: { en: " and page names", zh: "和页面名称", zht: "和頁面名稱" },
  ruleChangedEnd: { en: " will use the new expressions.", zh: "将使用新的表达式。", zht: "將使用新的運算式。" },
  modeChanged: { en: "Output mode: {from} → {to}. Template “{rule}” will ", zh: "输出模式：{from} → {to}。模板“{rule}”将", zht: "輸出模式：{from} → {to}。範本「{rule}」將" },
  modeMerge: { en: "create multi-page merged PDFs.", zh: "生成多页合并 PDF。", zht: "產生多頁合併 PDF。" },
  modeSingle: { en: "create one single-page PDF per frame.", zh: "为每个图框生成一个单页 PDF。", zht: "為每個圖框產生一個單頁 PDF。" },
  current: { en: "Current", zh: "当前", zht: "目前" },
});

export type OverrideTextKey = keyof typeof overrideTexts;

export function overrideText(key: OverrideTextKey, lang: string, values?: Record<string, string | number>): string {
  let text = localText(overrideTexts, key, lang);
  for (const [name, value] of Object.entries(values ?? {})) text = text.split(`{${name}}`).join(String(value));
  return text;
}
