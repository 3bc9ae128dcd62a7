// The run's built-in checks in English, Simplified and Traditional Chinese.
import { defineLocalTexts, localText } from "../../../frame/messages/local";

export const runTexts = defineLocalTexts({
  noClient: { en: "Connect an AutoCAD client before sheet-set preflight.", zh: "请先连接 AutoCAD 客户端，再进行图纸集预检。", zht: "請先連線 AutoCAD 用戶端，再進行圖紙集預檢。" },
  noLayouts: { en: "Select at least one layout.", zh: "请至少选择一个布局。", zht: "請至少選擇一個配置。" },
  plotIncomplete: { en: "Select a paper for the overridden printer and enter a valid scale.", zh: "请为覆盖的打印机选择纸张，并输入有效的比例。", zht: "請為覆蓋的印表機選擇紙張，並輸入有效的比例。" },
  ruleIncomplete: { en: "Complete the selected naming rule for this output mode.", zh: "请完善所选命名规则在此输出模式下的配置。", zht: "請完成所選命名規則在此輸出模式下的設定。" },
  cancelledBeforeStart: { en: "Sheet-set publishing was cancelled before it started.", zh: "图纸集发布在开始前已取消。", zht: "圖紙集發佈在開始前已取消。" },
});

export const runText = (key: keyof typeof runTexts, lang: string) => localText(runTexts, key, lang);
