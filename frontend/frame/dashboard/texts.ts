import { defineLocalTexts } from "../messages/local";

/** The diagnostics dashboard's own labels. */
export const dashboardTexts = defineLocalTexts({
  uptime: { en: "Uptime", zh: "运行时长", zht: "執行時長" },
  portLabel: { en: "Port", zh: "端口", zht: "連接埠" },
  cadClients: { en: "Connected CAD Clients", zh: "已连接的 CAD 客户端", zht: "已連線的 CAD 用戶端" },
  refreshList: { en: "Refresh Client List", zh: "刷新客户端列表", zht: "重新整理用戶端清單" },
  scanningClients: { en: "Scanning for CAD client connections...", zh: "正在扫描 CAD 客户端连接…", zht: "正在掃描 CAD 用戶端連線…" },
  noClientsTitle: { en: "No AutoCAD clients connected", zh: "没有已连接的 AutoCAD 客户端", zht: "沒有已連線的 AutoCAD 用戶端" },
  noClients: {
    en: "Plot is ready. The plugin connects here automatically when AutoCAD starts.",
    zh: "Plot 已就绪。AutoCAD 启动后插件会自动连接到这里。",
    zht: "Plot 已就緒。AutoCAD 啟動後外掛程式會自動連線到這裡。",
  },
  terminalTitle: { en: "Bridge Live Log Feed", zh: "桥接实时日志", zht: "橋接即時記錄" },
  clearLogs: { en: "Clear", zh: "清空", zht: "清除" },
  close: { en: "Close", zh: "关闭", zht: "關閉" },
  minimize: { en: "Minimize", zh: "最小化", zht: "最小化" },
  maximize: { en: "Maximize", zh: "最大化", zht: "最大化" },
  restore: { en: "Restore", zh: "还原", zht: "還原" },
  pin: { en: "Pin", zh: "置顶", zht: "置頂" },
  unpin: { en: "Unpin", zh: "取消置顶", zht: "取消置頂" },
});
