/** The help panel's five articles per language; the first three answers are guidance texts. */
export interface HelpArticle {
  question: string;
  /** A guidance key of the message tables, or the answer itself. */
  answer: { key: "helpGuidance.merge" | "helpGuidance.importDst" | "helpGuidance.detectFrames" } | { text: string };
  tags: string[];
}

const guidance = (key: "merge" | "importDst" | "detectFrames") => ({ key: `helpGuidance.${key}` as const });

const EN: HelpArticle[] = [
  { question: "How to export multiple layout sheets as a single merged PDF file?", answer: guidance("merge"), tags: ["pdf", "merge", "print", "combine"] },
  { question: "Why does it say 'No active DST association indexed'?", answer: guidance("importDst"), tags: ["dst", "sheetset", "import", "index"] },
  { question: "How does the smart border detection work?", answer: guidance("detectFrames"), tags: ["border", "reconciliation", "scale", "auto"] },
  {
    question: "How can I customize output PDF file names?",
    answer: { text: "In the settings panel under 'Output Naming Rules', you can double-click rule formulas or use variables like {set_name}, {discipline}, {date}, and {sequence} to customize files according to your office standards." },
    tags: ["name", "rules", "naming", "custom"],
  },
  {
    question: "What should I do if the print spool fails?",
    answer: { text: "Ensure AutoCAD is open and the Draftory Pelvar connection socket is active (indicated by a green checkmark). Make sure the CTB Plot Style file exists in your CAD search path." },
    tags: ["fail", "error", "spool", "ctb"],
  },
];

const ZH_CN: HelpArticle[] = [
  { question: "如何将多个图纸布局输出为单个合并的 PDF 文件？", answer: guidance("merge"), tags: ["pdf", "合并", "打印", "并轨"] },
  { question: "为什么显示“未检测到活动的 DST 关联”？", answer: guidance("importDst"), tags: ["dst", "图纸集", "加载", "索引"] },
  { question: "智能图框边界扫描的运作原理是什么？", answer: guidance("detectFrames"), tags: ["图框", "对账", "比例", "自动"] },
  {
    question: "如何客制化输出的 PDF 文件名规则？",
    answer: { text: "在“设置”->“输出命名规则”中建立或编辑规则，利用命名变量组合输出文件名和文件夹。" },
    tags: ["命名", "表达式", "变量", "自订"],
  },
  {
    question: "打印队列失败或无响应时该如何处理？",
    answer: { text: "请确保您的 AutoCAD 已启动且 Draftory Pelvar 插件连通管道正常（右上角显示绿色正常字样），并确认对应的 CTB 打印样式表文件已放置于 AutoCAD 搜索路径中。" },
    tags: ["失败", "排查", "管道", "ctb"],
  },
];

const ZH_TW: HelpArticle[] = [
  { question: "如何將多個圖紙佈局輸出為單個合併的 PDF 檔案？", answer: guidance("merge"), tags: ["pdf", "合併", "列印", "並軌"] },
  { question: "為什麼顯示「未檢測到活動的 DST 關聯」？", answer: guidance("importDst"), tags: ["dst", "圖紙集", "載入", "索引"] },
  { question: "智能圖框邊界掃描的運作原理是什麼？", answer: guidance("detectFrames"), tags: ["圖框", "對賬", "比例", "自動"] },
  {
    question: "如何客製化輸出的 PDF 檔名規則？",
    answer: { text: "在「設定」->「輸出命名規則」中建立或編輯規則，利用命名變數組合輸出檔案名稱和資料夾。" },
    tags: ["命名", "表達式", "變量", "自訂"],
  },
  {
    question: "列印隊列失敗或無響應時該如何處理？",
    answer: { text: "請確保您的 AutoCAD 已啟動且 Draftory Pelvar 插件連通管道正常（右上角顯示綠色正常字樣），並確認對應的 CTB 列印樣式表檔案已放置於 AutoCAD 搜索路徑中。" },
    tags: ["失敗", "排查", "管道", "ctb"],
  },
];

/** By the main window's `lang`: "en" English, "zht" Traditional Chinese, else Simplified. */
export function helpArticles(lang: string): HelpArticle[] {
  if (lang === "en") return EN;
  if (lang === "zht") return ZH_TW;
  return ZH_CN;
}

/** Articles whose question, answer and tags (joined with blanks) contain the search text. */
export function matchingArticles(articles: HelpArticle[], search: string, answerOf: (a: HelpArticle) => string): HelpArticle[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return articles;
  return articles.filter((a) => [a.question, answerOf(a), ...a.tags].join(" ").toLowerCase().includes(needle));
}
