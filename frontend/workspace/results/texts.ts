// The results toast's own texts; the report's come from the message tables.
import { defineLocalTexts, localText } from "../../frame/messages/local";

export const resultsTexts = defineLocalTexts({
  openOutput: { en: "Open Output", zh: "打开输出", zht: "開啟輸出" },
  details: { en: "Details", zh: "详情", zht: "詳情" },
  close: { en: "Close", zh: "关闭", zht: "關閉" },
  cancelling: { en: "Cancelling…", zh: "正在取消…", zht: "正在取消…" },
  dwg: { en: "DWG", zh: "DWG", zht: "DWG" },
  outputTree: { en: "Output structure preview", zh: "输出结构预览", zht: "輸出結構預覽" },
});

export const resultsText = (key: keyof typeof resultsTexts, lang: string) => localText(resultsTexts, key, lang);
