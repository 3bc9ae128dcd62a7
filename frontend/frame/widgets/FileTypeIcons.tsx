import type { ReactNode } from "react";

// Our own file-type and page icons on lucide's grid: 24 units, 2-unit round strokes in the
// current text colour, badge words in 6-unit bold caps.

export interface FileTypeIconProps {
  className?: string;
  size?: number;
}

function Svg({ className, size = 16, children }: FileTypeIconProps & { children: ReactNode }) {
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={size >= 32 ? 1.5 : size >= 16 ? 1.75 : 2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden
    >
      {children}
    </svg>
  );
}

const PAGE = <path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z M14 2v6h6" />;
const SMALL_PAGE = <path d="M14 2H7a2 2 0 0 0-2 2v9 M14 2v5h5v6 M14 2l5 5" />;
const FOLDER = <path d="M20 18a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2z" />;

function Word({ text, y = 21 }: { text: string; y?: number }) {
  return (
    <text x="12" y={y} textAnchor="middle" fontSize="6" fontWeight="700" fill="currentColor" stroke="none" fontFamily="var(--pv-font-sans)">
      {text}
    </text>
  );
}

export function DwgDocumentIcon(p: FileTypeIconProps) {
  return (
    <Svg {...p}>
      {PAGE}
      <path d="M8 17l4-6 4 6 M8 17h8" />
    </Svg>
  );
}

export function DwgBadgeIcon(p: FileTypeIconProps) {
  return (
    <Svg {...p}>
      {SMALL_PAGE}
      <path d="M9 12l3-4 3 4" />
      <Word text="DWG" />
    </Svg>
  );
}

export function PdfDocumentIcon(p: FileTypeIconProps) {
  return (
    <Svg {...p}>
      {PAGE}
      <rect x="8" y="12" width="8" height="5" rx="1" fill="currentColor" />
    </Svg>
  );
}

export function PdfBadgeIcon(p: FileTypeIconProps) {
  return (
    <Svg {...p}>
      {SMALL_PAGE}
      <rect x="9" y="9" width="6" height="3" rx="0.5" fill="currentColor" />
      <Word text="PDF" />
    </Svg>
  );
}

export function SheetSetBadgeIcon({ variant = "local", ...p }: FileTypeIconProps & { variant?: "local" | "lan" | "cloud" }) {
  return (
    <Svg {...p}>
      <g data-variant={variant} style={variant === "lan" ? { color: "var(--pv-tone-teal)" } : undefined}>
        {FOLDER}
        {variant === "cloud" ? <path d="M9.5 14.5h5a1.75 1.75 0 0 0 0-3.5 2.5 2.5 0 0 0-4.8-.5A1.9 1.9 0 0 0 9.5 14.5z" /> : <Word text="DST" y={15} />}
      </g>
    </Svg>
  );
}

export function SheetSetListBadgeIcon(p: FileTypeIconProps) {
  return (
    <Svg {...p}>
      {FOLDER}
      <Word text="DSD" y={15} />
    </Svg>
  );
}

export function LayoutIcon(p: FileTypeIconProps) {
  return (
    <Svg {...p}>
      {PAGE}
      <path d="M8 18V12l6 6z" />
    </Svg>
  );
}

/**
 * The sheet-set page icon: a drafting triangle (a right-angled set square with its cut-out),
 * so that it reads apart from the model page's printer. At 20 px a scale along its edge only
 * crowded the cut-out, so the outline carries it alone.
 */
export function SheetSetPrintIcon(p: FileTypeIconProps) {
  return (
    <Svg {...p}>
      <path d="M3 3v18h18z" />
      <path d="M7.5 11v5.5H13z" />
    </Svg>
  );
}

/** The model-print page icon: a printer with a sheet coming out. */
export function ModelPrintIcon(p: FileTypeIconProps) {
  return (
    <Svg {...p}>
      <path d="M6 9V3h12v6 M6 18H4a2 2 0 0 1-2-2v-5a2 2 0 0 1 2-2h16a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2h-2" />
      <path d="M6 14h12v8H6z M9 17h6" />
    </Svg>
  );
}

export const FileTypeIcons = {
  DwgDocument: DwgDocumentIcon,
  DwgBadge: DwgBadgeIcon,
  PdfDocument: PdfDocumentIcon,
  PdfBadge: PdfBadgeIcon,
  SheetSetBadge: SheetSetBadgeIcon,
  SheetSetListBadge: SheetSetListBadgeIcon,
  Layout: LayoutIcon,
  SheetSetPrint: SheetSetPrintIcon,
  ModelPrint: ModelPrintIcon,
} as const;
