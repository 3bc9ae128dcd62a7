import { defineLocalTexts } from "../messages/local";

/** The quick-actions dock's labels. */
export const dockTexts = defineLocalTexts({
  quickActions: { en: "QUICK ACTIONS", zh: "快捷操作", zht: "快捷操作" },
  dock: { en: "DOCK", zh: "DOCK", zht: "DOCK" },
  activeDocument: { en: "Active Document", zh: "当前文档", zht: "目前文件" },
  multiDrawing: { en: "Multi-Drawing Batch", zh: "多图纸批量", zht: "多圖面批次" },
  sheetSet: { en: "Sheet Set Batch Publish", zh: "图纸集批量发布", zht: "圖紙集批次發佈" },
  history: { en: "Publish History", zh: "发布历史", zht: "發佈歷史" },
  settings: { en: "Global System Settings", zh: "全局系统设置", zht: "全域系統設定" },
  commandPalette: { en: "Command Palette", zh: "命令面板", zht: "命令面板" },
  collapse: { en: "Collapse Panel", zh: "收起面板", zht: "收合面板" },
});

/** The command bar's commands and labels. */
export const commandTexts = defineLocalTexts({
  currentPrintTitle: { en: "Print Current Document", zh: "打印当前文档", zht: "列印目前文件" },
  currentPrintDesc: { en: "Batch publish the active document layout in current viewport", zh: "按当前视口批量发布活动文档的布局", zht: "依目前視埠批次發佈作用中文件的配置" },
  currentPrintToast: { en: "Switched to Current Document Print mode", zh: "已切换至当前文档打印模式", zht: "已切換至目前文件列印模式" },
  modelBatchTitle: { en: "Model Space Intelligent Batch", zh: "模型空间智能批量", zht: "模型空間智慧批次" },
  modelBatchDesc: { en: "Scan and print multiple drawing boundaries in model space", zh: "扫描并打印模型空间中的多个图框", zht: "掃描並列印模型空間中的多個圖框" },
  modelBatchToast: { en: "Switched to Model Space Intelligent Batch print", zh: "已切换至模型空间智能批量打印", zht: "已切換至模型空間智慧批次列印" },
  sheetSetTitle: { en: "Sheet Set Batch Publish", zh: "图纸集批量发布", zht: "圖紙集批次發佈" },
  sheetSetDesc: { en: "Load and manage structured DST sheet sets and start vector publishing", zh: "加载并管理结构化的 DST 图纸集，开始矢量发布", zht: "載入並管理結構化的 DST 圖紙集，開始向量發佈" },
  sheetSetToast: { en: "Switched to Sheet Set Batch Publish", zh: "已切换至图纸集批量发布", zht: "已切換至圖紙集批次發佈" },
  historyTitle: { en: "Publish History", zh: "发布历史", zht: "發佈歷史" },
  historyDesc: { en: "View previous print tasks, detailed sheets list and download printed PDFs", zh: "查看以往的打印任务、图纸明细并获取已打印的 PDF", zht: "檢視以往的列印任務、圖紙明細並取得已列印的 PDF" },
  historyToast: { en: "Switched to Publish History", zh: "已切换至发布历史", zht: "已切換至發佈歷史" },
  settingsTitle: { en: "Global System Settings", zh: "全局系统设置", zht: "全域系統設定" },
  settingsDesc: { en: "Configure plot devices, paper standards, plot style tables and naming rules", zh: "配置打印设备、图纸规格、打印样式表和命名规则", zht: "設定列印裝置、紙張規格、出圖型式表和命名規則" },
  settingsToast: { en: "Switched to System Settings", zh: "已切换至系统设置", zht: "已切換至系統設定" },
  noMatch: { en: "No matching commands found", zh: "没有匹配的命令", zht: "沒有相符的命令" },
  placeholder: { en: "Search shortcuts or type commands...", zh: "搜索快捷方式或输入命令…", zht: "搜尋快捷方式或輸入命令…" },
  searchLabel: { en: "Search commands", zh: "搜索命令", zht: "搜尋命令" },
  navigate: { en: "Navigate", zh: "导航", zht: "導覽" },
  trigger: { en: "Trigger", zh: "执行", zht: "執行" },
  close: { en: "Close", zh: "关闭", zht: "關閉" },
  commandsLabel: { en: "Commands", zh: "命令", zht: "命令" },
});

/** The workflow chooser's texts. */
export const onboardingTexts = defineLocalTexts({
  badge: { en: "Draftory Pelvar Pro", zh: "Draftory Pelvar Pro", zht: "Draftory Pelvar Pro" },
  heading: { en: "Select Your Workflow Engine", zh: "选择您的工作流引擎", zht: "選擇您的工作流程引擎" },
  intro: {
    en: "Choose the optimized mode matching your active drawing structure. You can switch models or change workflows dynamically from the quick actions dock at any time.",
    zh: "选择与当前图形结构相匹配的优化模式。您随时可以在快捷操作栏中切换模式或更换工作流。",
    zht: "選擇與目前圖面結構相符的最佳化模式。您隨時可以在快捷操作列中切換模式或更換工作流程。",
  },
  close: { en: "Close", zh: "关闭", zht: "關閉" },
  languages: { en: "Interface language", zh: "界面语言", zht: "介面語言" },
  keyScenarios: { en: "Key Scenarios", zh: "典型场景", zht: "典型情境" },
  remember: {
    en: "Remember my selection (bypass guide on startup)",
    zh: "记住我的选择（启动时跳过引导）",
    zht: "記住我的選擇（啟動時略過引導）",
  },
  start: { en: "Initialize Workspace Engine", zh: "初始化工作区引擎", zht: "初始化工作區引擎" },
  currentTag: { en: "Layout Mode", zh: "布局模式", zht: "配置模式" },
  currentTitle: { en: "Print Current Document", zh: "打印当前文档", zht: "列印目前文件" },
  currentText: {
    en: "Auto-extract and batch print all layout tabs from the active CAD file. Best for structured multi-page single drawing sheets.",
    zh: "自动提取并批量打印当前 CAD 文件的所有布局选项卡，适合结构化的多页单图纸。",
    zht: "自動擷取並批次列印目前 CAD 檔案的所有配置頁籤，適合結構化的多頁單一圖面。",
  },
  currentScenario1: { en: "Multi-page layouts spooling", zh: "多页布局连续输出", zht: "多頁配置連續輸出" },
  currentScenario2: { en: "Model layout viewports", zh: "模型布局视口", zht: "模型配置視埠" },
  currentScenario3: { en: "Standard office standards", zh: "标准办公规范", zht: "標準辦公規範" },
  batchTag: { en: "Smart Model", zh: "智能模型", zht: "智慧模型" },
  batchTitle: { en: "Model Space Batch", zh: "模型空间批量", zht: "模型空間批次" },
  batchText: {
    en: "Scan, detect, and automatically segment multiple physical borders in model space. Combines layouts to output single-page vector PDFs.",
    zh: "扫描、识别并自动分割模型空间中的多个图框，合并输出单页矢量 PDF。",
    zht: "掃描、辨識並自動分割模型空間中的多個圖框，合併輸出單頁向量 PDF。",
  },
  batchScenario1: { en: "Multi-frame CAD model spaces", zh: "多图框 CAD 模型空间", zht: "多圖框 CAD 模型空間" },
  batchScenario2: { en: "Cross-file border scanning", zh: "跨文件图框扫描", zht: "跨檔案圖框掃描" },
  batchScenario3: { en: "Auto-scale viewport fitting", zh: "视口自动缩放适配", zht: "視埠自動縮放適配" },
  sheetSetTag: { en: "Sheet Set DST", zh: "图纸集 DST", zht: "圖紙集 DST" },
  sheetSetTitle: { en: "Sheet Set publish", zh: "图纸集发布", zht: "圖紙集發佈" },
  sheetSetText: {
    en: "Import and parse CAD DST index files. Enable cross-document collaborative auditing, sheet sets filtering, and standard vector spooling.",
    zh: "导入并解析 CAD DST 索引文件，支持跨文档协同审核、图纸集筛选与标准矢量输出。",
    zht: "匯入並解析 CAD DST 索引檔案，支援跨文件協同審核、圖紙集篩選與標準向量輸出。",
  },
  sheetSetScenario1: { en: "Project-level drawing index", zh: "项目级图纸索引", zht: "專案級圖紙索引" },
  sheetSetScenario2: { en: "Multi-discipline alignment", zh: "多专业协同对齐", zht: "多專業協同對齊" },
  sheetSetScenario3: { en: "Live DST layout preflight", zh: "DST 布局实时预检", zht: "DST 配置即時預檢" },
});
