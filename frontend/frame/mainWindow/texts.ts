import { defineLocalTexts } from "../messages/local";

/** The toasts of the workflow chooser's choices. */
export const workflowTexts = defineLocalTexts({
  current_layout: { en: "Switched to Current Document Print mode", zh: "已切换至当前活动文档并轨打印", zht: "已切換至目前作用中文件並軌列印" },
  batch_model: { en: "Switched to Model Space Intelligent Batch print", zh: "已切换至模型空间智能批量识别打印", zht: "已切換至模型空間智慧批次識別列印" },
  sheetset: { en: "Switched to Sheet Set Batch Publish", zh: "已切换至图纸集批量发布终端", zht: "已切換至圖紙集批次發佈終端" },
});
