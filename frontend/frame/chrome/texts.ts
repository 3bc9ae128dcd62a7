import { defineLocalTexts } from "../messages/local";

/** The title bar's window-control labels. */
export const headerTexts = defineLocalTexts({
  close: { zh: "关闭", zht: "關閉", en: "Close" },
  minimize: { zh: "最小化", zht: "最小化", en: "Minimize" },
  maximize: { zh: "最大化", zht: "最大化", en: "Maximize" },
  pinOnTop: { zh: "窗口置顶 (Stay on Top)", zht: "視窗置頂 (Stay on Top)", en: "Pin Window on Top" },
  unpinOnTop: { zh: "取消窗口置顶", zht: "取消視窗置頂", en: "Unpin Window from Top" },
});

export type HeaderTextKey = keyof typeof headerTexts;
