import { defineLocalTexts } from "../messages/local";

/** The title bar's window-control labels. */
export const headerTexts = defineLocalTexts({
  close: { zh: "关闭", zht: "關閉", en: "Close" },
  minimize: { zh: "最小化", zht: "最小化", en: "Minimize" },
  maximize: { zh: "最大化", zht: "最大化", en: "Maximize" },
  restore: { zh: "还原", zht: "還原", en: "Restore" },
  pinOnTop: { zh: "窗口置顶 (Stay on Top)", zht: "視窗置頂 (Stay on Top)", en: "Pin Window on Top" },
  unpinOnTop: { zh: "取消窗口置顶", zht: "取消視窗置頂", en: "Unpin Window from Top" },
});

export type HeaderTextKey = keyof typeof headerTexts;

/** The toasts of the Alt shortcuts and of the Delete key's removals. */
export const shortcutTexts = defineLocalTexts({
  altModel: { en: "Switched to Model Space Print", zh: "已快速导航至模型打印空间", zht: "已快速導覽至模型列印空間" },
  altSheetset: { en: "Switched to Sheet Set Publish", zh: "已快速导航至图纸集发布终端", zht: "已快速導覽至圖紙集發佈終端" },
  altHistory: { en: "Switched to Publish History", zh: "已快速导航至发布历史记录面板", zht: "已快速導覽至發佈歷史記錄面板" },
  altSettings: { en: "Switched to System Settings", zh: "已快速导航至系统参数设置中心", zht: "已快速導覽至系統參數設定中心" },
  removedSheets: { en: "Successfully removed {count} selected drawing(s)", zh: "已成功移除 {count} 张所选图纸！", zht: "已成功移除 {count} 張所選圖紙！" },
  removedFiles: { en: "Successfully removed {count} selected file(s) from queue", zh: "已成功从队列中移除 {count} 个所选文件！", zht: "已成功自佇列中移除 {count} 個所選檔案！" },
});
