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
  {
    // A piece holding the whole record renders again for every change of every slice. The
    // switcher's sync, which renders nothing, compares the record with the window's stores.
    rule: "no piece of the window reads the whole main-window record",
    pattern: /\buseMainWindow(?:Context|Record)\s*\(/,
    allowed: (p) => p === "workspace/mainWindow/mainWindowStore.ts" || p === "frame/MainContentSwitcher.tsx",
  },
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

// Every rule reads the whole tree, most of them several times over: each source is parsed
// once for as long as its text stays the same.
const parsed = new Map<string, { text: string; tree: ts.SourceFile }>();

function parse({ path, text }: SourceFile): ts.SourceFile {
  const known = parsed.get(path);
  if (known?.text === text) return known.tree;
  const tree = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, path.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  parsed.set(path, { text, tree });
  return tree;
}

/** Every static import and re-export of a source, read by the TypeScript parser (multi-line forms included). */
export function importsOf(file: SourceFile): ImportRef[] {
  const { path } = file;
  const source = parse(file);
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

/**
 * Base code: shared by everyone, importing only itself. The dialog layer mounts areas, so it is
 * not base; the route table is, since every part names the routes it links to.
 */
export function isBase(path: string): boolean {
  return (
    (/^frame\/(bridge|lib|messages|appearance|widgets|styles|assets)\//.test(path) && !/^frame\/widgets\/GlobalDialogLayer(\.|$)/.test(path)) ||
    /^frame\/routeTable(\.ts)?$/.test(path)
  );
}

/** The areas: the feature folders, and the frame's own parts, each an area of its own. */
const AREA = /^(workspace|naming|account|updater|support|frame\/(?:chrome|dashboard|quick|settings|mainWindow))\//;

/** The area a file or import target belongs to, or null for base, plot and the mount layer. */
export function areaOf(path: string): string | null {
  return AREA.exec(path)?.[1] ?? null;
}

/**
 * The mount layer, which puts the areas' pages, popovers and dialogs into the frame: the entry,
 * the frame's own top-level files and the dialog layer.
 */
export function isMount(path: string): boolean {
  return (/^main\.tsx?$/.test(path) || /^frame\/[^/]+$/.test(path) || /^frame\/widgets\/GlobalDialogLayer(\.tsx)?$/.test(path)) && !isBase(path);
}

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

/** Another area is reached only through its surfaces: its folder's index (engines, stores, hooks) or its ui (components). */
export function areaFindings(files: SourceFile[]): string[] {
  return files.flatMap((file) =>
    importsOf(file)
      .filter(({ target }) => {
        if (target === null) return false;
        const area = areaOf(target);
        return area !== null && area !== areaOf(file.path) && target !== area && target !== `${area}/index` && target !== `${area}/ui`;
      })
      .map(({ line, target }) => `${file.path}:${line}: imports ${target}`),
  );
}

/**
 * The imports of a source that load another module when it runs: type-only imports and
 * re-exports are erased by the compiler, so they cannot close a cycle.
 */
export function valueImportsOf(file: SourceFile): ImportRef[] {
  const source = parse(file);
  const erased = new Set<number>();
  for (const statement of source.statements) {
    const line = source.getLineAndCharacterOfPosition(statement.getStart(source)).line + 1;
    if (ts.isImportDeclaration(statement)) {
      const clause = statement.importClause;
      const bindings = clause?.namedBindings;
      const onlyTypes =
        clause !== undefined &&
        (clause.isTypeOnly ||
          (clause.name === undefined && bindings !== undefined && ts.isNamedImports(bindings) && bindings.elements.length > 0 && bindings.elements.every((e) => e.isTypeOnly)));
      if (onlyTypes) erased.add(line);
    } else if (ts.isExportDeclaration(statement)) {
      const clause = statement.exportClause;
      if (statement.isTypeOnly || (clause !== undefined && ts.isNamedExports(clause) && clause.elements.length > 0 && clause.elements.every((e) => e.isTypeOnly))) {
        erased.add(line);
      }
    }
  }
  return importsOf(file).filter(({ line }) => !erased.has(line));
}

/** The file an import names: itself with an extension, or its folder's index. */
export function resolveTarget(target: string, paths: ReadonlySet<string>): string | null {
  for (const candidate of [target, `${target}.ts`, `${target}.tsx`, `${target}/index.ts`, `${target}/index.tsx`]) {
    if (paths.has(candidate)) return candidate;
  }
  return null;
}

/** The run-time import graph of the sources: each file's resolved value imports. */
export function importGraph(files: SourceFile[]): Map<string, Set<string>> {
  const paths = new Set(files.map((f) => f.path));
  const graph = new Map<string, Set<string>>();
  for (const file of files) {
    const edges = new Set<string>();
    for (const { target } of valueImportsOf(file)) {
      const resolved = target === null ? null : resolveTarget(target, paths);
      if (resolved !== null && resolved !== file.path) edges.add(resolved);
    }
    graph.set(file.path, edges);
  }
  return graph;
}

/** The groups of files that import one another round a loop (Tarjan's strongly connected components). */
export function importCycles(files: SourceFile[]): string[][] {
  const graph = importGraph(files);
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const cycles: string[][] = [];
  let next = 0;
  // Iterative, so a long chain of imports cannot overflow the call stack.
  for (const root of graph.keys()) {
    if (index.has(root)) continue;
    const work: { node: string; edges: Iterator<string> }[] = [];
    const enter = (node: string) => {
      index.set(node, next);
      low.set(node, next);
      next += 1;
      stack.push(node);
      onStack.add(node);
      work.push({ node, edges: (graph.get(node) ?? new Set<string>()).values() });
    };
    enter(root);
    while (work.length > 0) {
      const frame = work[work.length - 1]!;
      const step = frame.edges.next();
      if (!step.done) {
        const to = step.value;
        if (!index.has(to)) enter(to);
        else if (onStack.has(to)) low.set(frame.node, Math.min(low.get(frame.node)!, index.get(to)!));
        continue;
      }
      work.pop();
      const parent = work[work.length - 1];
      if (parent) low.set(parent.node, Math.min(low.get(parent.node)!, low.get(frame.node)!));
      if (low.get(frame.node) === index.get(frame.node)) {
        const group: string[] = [];
        let member: string;
        do {
          member = stack.pop()!;
          onStack.delete(member);
          group.push(member);
        } while (member !== frame.node);
        if (group.length > 1) cycles.push(group.sort());
      }
    }
  }
  return cycles;
}

const UI_SURFACE = /^(.+)\/ui(?:\.ts)?$/;

/**
 * The one direction between an area's surfaces: an index re-exports no component (so a store or
 * an engine that imports it loads no page), modules that are not components import no UI
 * surface, the frame's chrome imports no other area's components (the mount layer hands them
 * in), and no area imports the mount layer. A component is a capitalised value of a .tsx
 * module; a context object is a value, not a component.
 */
export function surfaceFindings(files: SourceFile[]): string[] {
  const paths = new Set(files.map((f) => f.path));
  const out: string[] = [];
  for (const file of files) {
    const own = areaOf(file.path);
    if (own !== null && /\/index\.ts$/.test(file.path)) out.push(...componentExports(file, paths));
    for (const { line, target } of valueImportsOf(file)) {
      if (target === null) continue;
      const ui = UI_SURFACE.exec(target);
      const uiArea = ui && areaOf(`${ui[1]}/`) === ui[1] ? ui[1] : null;
      if (uiArea !== null && uiArea !== own && !isMount(file.path)) {
        if (!file.path.endsWith(".tsx")) out.push(`${file.path}:${line}: a module that is not a component imports the components of ${uiArea}`);
        else if (own === "frame/chrome") out.push(`${file.path}:${line}: the chrome imports the components of ${uiArea}; the mount layer hands them in`);
      }
      const resolved = resolveTarget(target, paths) ?? target;
      if (!isMount(file.path) && isMount(resolved)) out.push(`${file.path}:${line}: imports the mount layer (${resolved})`);
    }
  }
  return out;
}

function componentExports(file: SourceFile, paths: ReadonlySet<string>): string[] {
  const source = parse(file);
  const out: string[] = [];
  for (const statement of source.statements) {
    if (!ts.isExportDeclaration(statement) || statement.isTypeOnly || !statement.moduleSpecifier || !ts.isStringLiteralLike(statement.moduleSpecifier)) continue;
    const target = posix.normalize(posix.join(posix.dirname(file.path), statement.moduleSpecifier.text));
    if (!(resolveTarget(target, paths) ?? "").endsWith(".tsx")) continue;
    const line = source.getLineAndCharacterOfPosition(statement.getStart(source)).line + 1;
    const clause = statement.exportClause;
    const names = clause && ts.isNamedExports(clause) ? clause.elements.filter((e) => !e.isTypeOnly).map((e) => e.name.text) : ["*"];
    for (const name of names) {
      if (name === "*" || (/^[A-Z]/.test(name) && !name.endsWith("Context"))) out.push(`${file.path}:${line}: the engine surface exports the component ${name}; it belongs in ui.ts`);
    }
  }
  return out;
}
