// The engine's own texts beside the message tables' publishWorkflow section.
import { defineLocalTexts, localText } from "../../frame/messages/local";
import { shortLanguageCode } from "../../frame/messages/locale";

export const engineTexts = defineLocalTexts({
  serviceUnreachable: {
    en: "The Plot service stopped answering, so this sheet was not published ({detail})",
    zh: "Plot 服务已停止响应，此图纸未能发布（{detail}）",
    zht: "Plot 服務已停止回應，此圖紙未能發佈（{detail}）",
  },
  drawingGone: {
    en: "The drawing {detail} was closed or is no longer the active drawing in the CAD program, so this sheet was not published",
    zh: "图纸 {detail} 已在 CAD 中关闭或不再是当前图纸，此图纸未能发布",
    zht: "圖紙 {detail} 已在 CAD 中關閉或不再是目前圖紙，此圖紙未能發佈",
  },
});

export const engineText = (key: keyof typeof engineTexts, locale: string, detail: string) =>
  localText(engineTexts, key, shortLanguageCode(locale)).replace("{detail}", detail);
