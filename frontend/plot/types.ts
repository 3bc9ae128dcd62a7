// Records shared with the Plot service and the shell.

export interface PlotRuntimeDescriptor {
  schemaVersion: number;
  serviceVersion: string;
  protocolVersion: number;
  instanceId: string;
  pid: number;
  port: number;
  origin: string;
  startedAt: string;
  /** Carried by the shell's reply; never read by the page. */
  shutdownToken?: string;
  /** What every call of the page carries; held in memory only. */
  connectionToken?: string;
}

export type CadPluginStatus = "installed" | "not-installed" | "update-required" | "unavailable" | "unknown";

export interface PlotServiceStatus {
  running: boolean;
  instanceId: string;
  pid: number;
  port: number;
  origin: string;
  serviceVersion: string;
  startedAt: string;
  cadClientCount: number;
  cadPluginStatus: CadPluginStatus | string;
}

export interface CadClientInfo {
  clientId: string;
  clientName: string;
  cadVersion: string;
  processName: string;
  processId: number;
  connected: boolean;
  documentReady: boolean;
  activeDocumentName: string;
  activeDocumentPath: string;
  connectedAt: string;
  platform?: string;
  pluginVersion?: string;
}

export interface CadClientsChangedMessage {
  serviceInstanceId: string;
  revision: number;
  clients: CadClientInfo[];
}

export interface BlockAttribute {
  tag: string;
  value: string;
}
export interface BlockRecord {
  blockName: string;
  attributes: BlockAttribute[];
}

export interface PaperRecord {
  localeName: string;
  canonicalName: string;
  width: number;
  height: number;
  [more: string]: unknown;
}

export interface NativePlotParams {
  printer: string;
  paper: string;
  outputPath: string;
  style: string;
  layout: string;
  xmin: number;
  ymin: number;
  xmax: number;
  ymax: number;
  /** "landscape" or "portrait": how the frame sits on the paper. */
  rotation: string;
  /** The drawing the frame belongs to; the plug-in refuses to plot from any other one. */
  documentPath?: string;
}

/** A naming frame as the naming endpoints take it; its fields belong to the naming engine. */
export type NamingFrame = Record<string, unknown>;
/** A stored naming template; its fields belong to the naming rules. */
export type NamingTemplate = Record<string, unknown> & { id?: string };

export interface NamingSingleResult {
  index: number;
  fullPath: string;
}
export interface NamingMergeResult {
  results: Array<{
    fullPath: string;
    directoryPath: string;
    fileName: string;
    pages: Array<{ frameIndex: number; pageName: string }>;
  }>;
  totalMergeTasks: number;
}
export interface PdfMergeTask {
  outputPath: string;
  sources: Array<{ pdfPath: string; pageName: string }>;
}
export interface PdfMergeResult {
  results: Array<{ success: boolean; outputPath: string; totalPages: number; error: string }>;
}

/** One frame rectangle as the frame analysis returns it, in drawing units. */
export interface AnalyzedFrame {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
  width: number;
  height: number;
  layout?: string;
}

export interface PaperMatch {
  matched: boolean;
  localeName: string;
  canonicalName: string;
  scale: number;
}

/** A frame size and the paper a publish used for it, remembered for the next match. */
export interface PaperMatchCacheEntry {
  frameWidth: number;
  frameHeight: number;
  printerName: string;
  localeName: string;
  canonName: string;
  scale: number;
  orientation: "L" | "P";
}
