import { posix } from "node:path";
import ts from "typescript";

// The house rules of the front end as functions over {path, text} sources, so the check over
// the real tree and the checks of the checker itself share one implementation. Each finding
// names the file and line.

export interface SourceFile {
  path: string; // relative to frontend/, with forward slashes
  text: string;
}

export interface TextRule {
  rule: string;
  pattern: RegExp;
  allowed: (path: string) => boolean;
}

export const TEXT_RULES: TextRule[] = [
  { rule: "__PELVAR__ only in the bridge module", pattern: /__PELVAR__/, allowed: (p) => p === "frame/bridge/bridge.ts" },
  { rule: "fetch only in plot/ and the app log", pattern: /\bfetch\(/, allowed: (p) => p.startsWith("plot/") || p.endsWith("appLog.ts") },
  { rule: "WebSocket only in plot/", pattern: /new WebSocket\(/, allowed: (p) => p.startsWith("plot/") },
  { rule: "localStorage only in the storage module", pattern: /localStorage/, allowed: (p) => /^frame\/lib\/storage\w*\.ts$/.test(p) },
  { rule: "storage keys only in the storage module", pattern: /["'](draftory_|vaskor_account_snapshot)/, allowed: (p) => /^frame\/lib\/storage\w*\.ts$/.test(p) },
  { rule: "animation frames only in frames.ts", pattern: /requestAnimationFrame/, allowed: (p) => p === "frame/lib/frames.ts" },
  {
    rule: "no markup from data",
    pattern: /dangerouslySetInnerHTML|\.(?:inner|outer)HTML\s*=(?!=)|\binsertAdjacentHTML\b|\bdocument\s*\.\s*write(?:ln)?\s*\(/,
    allowed: () => false,
  },
  { rule: "no dynamic import", pattern: /\bimport\(/, allowed: () => false },
  { rule: "only plot/ calls the Plot service commands", pattern: /["'](ensure_plot_service|get_plot_service_status)["']/, allowed: (p) => p.startsWith("plot/") },
];

export function textFindings(files: SourceFile[], { pattern, allowed }: TextRule): string[] {
  return files.flatMap(({ path, text }) =>
    allowed(path) ? [] : text.split("\n").flatMap((line, i) => (pattern.test(line) ? [`${path}:${i + 1}: ${line.trim()}`] : [])),
  );
}

export interface ImportRef {
  line: number;
  /** The imported module as a path relative to frontend/, without extension; null for packages. */
  target: string | null;
  specifier: string;
}

/** Every static import and re-export of a source, read by the TypeScript parser (multi-line forms included). */
export function importsOf({ path, text }: SourceFile): ImportRef[] {
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, path.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const out: ImportRef[] = [];
  const add = (node: ts.Node, spec: ts.Expression | undefined) => {
    if (!spec || !ts.isStringLiteralLike(spec)) return;
    const specifier = spec.text;
    const line = source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1;
    const target = specifier.startsWith(".") ? posix.normalize(posix.join(posix.dirname(path), specifier)) : null;
    out.push({ line, target, specifier });
  };
  for (const statement of source.statements) {
    if (ts.isImportDeclaration(statement)) add(statement, statement.moduleSpecifier);
    else if (ts.isExportDeclaration(statement)) add(statement, statement.moduleSpecifier);
    else if (ts.isImportEqualsDeclaration(statement) && ts.isExternalModuleReference(statement.moduleReference)) {
      add(statement, statement.moduleReference.expression);
    }
  }
  return out;
}

/** Base code: shared by everyone, importing only itself. The dialog layer mounts areas, so it is not base. */
export function isBase(path: string): boolean {
  return /^frame\/(bridge|lib|messages|appearance|widgets|styles|assets)\//.test(path) && !/^frame\/widgets\/GlobalDialogLayer(\.|$)/.test(path);
}

const AREA = /^(workspace|naming|account|updater|support)\//;

// The one crossing the layers allow: the appearance code settles the language and theme with
// the Plot service's user preferences, through the preferences client alone.
const BASE_MAY_IMPORT = [{ from: /^frame\/appearance\//, target: "plot/preferences" }];

/**
 * Base code imports only base code; the Plot client imports only base code and itself.
 * Targets outside frontend/ (the desktop layer's declaration file) are not layers.
 */
export function layerFindings(files: SourceFile[]): string[] {
  return files.flatMap((file) => {
    const fromBase = isBase(file.path);
    const fromPlot = file.path.startsWith("plot/");
    if (!fromBase && !fromPlot) return [];
    const allowed = (target: string) =>
      isBase(target) ||
      target.startsWith("../") ||
      (fromPlot && target.startsWith("plot/")) ||
      (fromBase && BASE_MAY_IMPORT.some((a) => a.from.test(file.path) && a.target === target));
    return importsOf(file)
      .filter(({ target }) => target !== null && !allowed(target))
      .map(({ line, target }) => `${file.path}:${line}: imports ${target}`);
  });
}

/** Another area is reached only through its folder's index. */
export function areaFindings(files: SourceFile[]): string[] {
  const areaOf = (p: string) => AREA.exec(p)?.[1] ?? null;
  return files.flatMap((file) =>
    importsOf(file)
      .filter(({ target }) => {
        if (target === null) return false;
        const area = areaOf(target);
        return area !== null && area !== areaOf(file.path) && target !== area && target !== `${area}/index`;
      })
      .map(({ line, target }) => `${file.path}:${line}: imports ${target}`),
  );
}
