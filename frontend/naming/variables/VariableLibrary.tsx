import { FileInput, LayoutGrid, List, Loader2, ScanLine, Search, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";

import { openDialog } from "../../frame/bridge/bridge";
import { useMountedRef } from "../../frame/lib/staleness";
import { getVariableDefinition, translate } from "../../frame/messages/translate";
import { postJson } from "../../plot/http";
import { usePlotQueryClient } from "../../plot/query/queryClient";
import type { NamingVariable } from "../engine/catalogue";
import { transformChoicesFor } from "../engine/transforms";
import { useNamingModalStore } from "../editor/namingModalStore";
import { BlockPicker } from "./BlockPicker";
import { scanDrawingBlocks } from "./blockScan";
import { dstDisplayName, sheetSetVariablesOf, type DstPropertySource } from "./dstProperties";
import { useNamingConfigModal } from "./NamingConfigModalProvider";
import { TransformMenu } from "./TransformMenu";
import {
  blockVariablesOf,
  groupScannedBlocks,
  libraryCategories,
  visibleVariables,
  withTransform,
  type ScannedBlock,
} from "./variableList";
import styles from "./VariableLibrary.module.css";

type ScanOutcome = { kind: "failure" | "empty" | "success"; text: string } | null;

/** The rule editor's drawer of variables, inserted into the active formula field. */
export function VariableLibrary() {
  const ctx = useNamingConfigModal();
  const { lang, publishTarget, allVariables } = ctx;
  const v = (key: string, values?: Record<string, string | number>) => translate(lang, "variable", key, values);
  const setBlockVariables = useNamingModalStore((s) => s.setBlockVariables);
  const setSheetSetVariables = useNamingModalStore((s) => s.setSheetSetVariables);

  const [category, setCategory] = useState("all");
  const [view, setView] = useState<"card" | "compact">("card");
  const [transforms, setTransforms] = useState<Record<string, string>>({});
  const [scanning, setScanning] = useState(false);
  const [outcome, setOutcome] = useState<ScanOutcome>(null);
  const [blocks, setBlocks] = useState<ScannedBlock[]>([]);
  const queries = usePlotQueryClient();
  const mounted = useMountedRef();
  // The client the editor works with now, for a scan that ends after it changed.
  const clientNow = useRef(ctx.clientId);
  useEffect(() => {
    clientNow.current = ctx.clientId;
  });
  const [customSearch, setCustomSearch] = useState("");
  const [dstName, setDstName] = useState("");
  const [importingDst, setImportingDst] = useState(false);
  const importing = useRef(false);

  const categories = useMemo(() => libraryCategories(ctx.variableCategories, publishTarget), [ctx.variableCategories, publishTarget]);

  // The tab and the category follow each other; a category the target excludes goes back to "All".
  useEffect(() => {
    if (ctx.activeVariableTab === "block" && category !== "block_dynamic") setCategory("block_dynamic");
    if (ctx.activeVariableTab === "system" && category === "block_dynamic") setCategory("all");
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the tab leads the category; a category picked by hand keeps the tab
  }, [ctx.activeVariableTab]);
  useEffect(() => {
    if (!categories.includes(category)) setCategory("all");
  }, [categories, category]);
  useEffect(
    () => () => {
      setBlockVariables([]);
      ctx.setSelectedBlockId("");
      ctx.setActiveVariableTab("system");
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the library resets the variable tabs once, when it closes
    [],
  );
  useEffect(() => {
    if (!outcome || scanning) return;
    const timer = setTimeout(() => setOutcome(null), 5000);
    return () => clearTimeout(timer);
  }, [outcome, scanning]);

  const choose = (id: string) => {
    setCategory(id);
    ctx.setActiveVariableTab(id === "block_dynamic" ? "block" : "system");
  };

  const titleOf = (variable: NamingVariable) =>
    variable.runtimeSheetSet || variable.runtimeBlock
      ? { title: variable.displayTitle ?? variable.id, description: variable.displayDescription ?? "" }
      : getVariableDefinition(lang, variable.id);

  const scan = async () => {
    if (!ctx.clientId || scanning) return;
    setScanning(true);
    try {
      const scanned = await scanDrawingBlocks(queries, ctx.clientId);
      if (!mounted.current || !scanned.isCurrent(clientNow.current)) return;
      const found = groupScannedBlocks(scanned.blocks);
      setBlocks(found);
      setBlockVariables(blockVariablesOf(found));
      if (!found.some((b) => b.blockName === ctx.selectedBlockId)) ctx.setSelectedBlockId("");
      if (found.length === 0) setOutcome({ kind: "empty", text: v("ui.scanEmpty") });
      else {
        const attributes = found.reduce((n, b) => n + b.attributes.length, 0);
        setOutcome({ kind: "success", text: v("ui.scanSuccess", { blocks: found.length, attributes }) });
      }
    } catch {
      setBlocks([]);
      setBlockVariables([]);
      ctx.setSelectedBlockId("");
      setOutcome({ kind: "failure", text: v("ui.scanFailed") });
    } finally {
      setScanning(false);
    }
  };

  // One DST at a time: its sheet-set and sheet properties replace the earlier import's.
  const importDst = async () => {
    if (importing.current) return;
    importing.current = true;
    setImportingDst(true);
    try {
      const picked = await openDialog({
        title: v("ui.importDstTitle"),
        multiple: true,
        filters: [{ name: "AutoCAD Sheet Set", extensions: ["dst"] }],
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return;
      const snapshot = await postJson<DstPropertySource>("/api/sheetsets/read", { dstPath: path, remember: false });
      setSheetSetVariables(
        sheetSetVariablesOf(snapshot ?? {}, path, { sheetSetProperty: v("ui.sheetSetProperty"), sheetProperty: v("ui.sheetProperty") }, lang),
      );
      setDstName(dstDisplayName(path, snapshot ?? {}));
    } catch (e) {
      console.warn("[variables] the DST could not be read", e);
      setSheetSetVariables([]);
      setDstName("");
    } finally {
      importing.current = false;
      setImportingDst(false);
    }
  };

  const transformMenu = (key: string, tokenKey: string, supportsCase: boolean) => {
    const choices = supportsCase ? transformChoicesFor(tokenKey) : [];
    if (choices.length === 0) return null;
    const value = transforms[key] ?? "";
    const label = (choice: string) => transformLabel(tokenKey, choice);
    return (
      <TransformMenu
        value={value}
        choices={choices}
        labelOf={label}
        ariaLabel={v("ui.valueTransform")}
        onChange={(choice) => setTransforms((all) => ({ ...all, [key]: choice }))}
      />
    );
  };

  const transformLabel = (tokenKey: string, choice: string) =>
    choice === "" ? v(tokenKey === "frame.index" ? "transforms.defaultPadding" : "transforms.none") : v(`transforms.${choice}`);

  const entry = (key: string, title: string, description: string, token: string, tokenKey: string, supportsCase: boolean, tip: string) => (
    <li key={key} className={view === "card" ? styles.card : styles.row}>
      <button
        type="button"
        className={styles.entry}
        title={supportsCase && transformChoicesFor(tokenKey).length > 0 ? `${tip} · ${transformLabel(tokenKey, transforms[key] ?? "")}` : tip}
        // Keeps the formula field focused, so the token lands at its caret.
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => ctx.onInsertVariable(withTransform(token, transforms[key] ?? ""))}
      >
        <span className={styles.entryTitle}>{title}</span>
        {view === "card" && <span className={styles.entryDescription}>{description}</span>}
        <code className={styles.entryToken}>{withTransform(token, transforms[key] ?? "")}</code>
      </button>
      {transformMenu(key, tokenKey, supportsCase)}
    </li>
  );

  const listed = category === "block_dynamic"
    ? []
    : visibleVariables(allVariables, { target: publishTarget, category, search: category === "custom_properties" ? customSearch : ctx.sysSearch, titleOf });

  const attributes = blocks
    .filter((b) => !ctx.selectedBlockId || b.blockName === ctx.selectedBlockId)
    .flatMap((b) => b.attributes.map((a) => ({ block: b.blockName, tag: a.tag, token: `[Block::${b.blockName}::${a.tag}]` })))
    .filter(({ block, tag, token }) => {
      const needle = ctx.sysSearch.trim().toLowerCase();
      return !needle || [block, tag, token].some((text) => text.toLowerCase().includes(needle));
    });

  return (
    <div className={styles.library} aria-label={v("ui.title")} role="region">
      <div className={styles.toolbar}>
        <label className={styles.search}>
          <Search size={14} aria-hidden />
          <input value={ctx.sysSearch} placeholder={v("ui.search")} aria-label={v("ui.search")} onChange={(e) => ctx.setSysSearch(e.target.value)} />
          {ctx.sysSearch && (
            <button type="button" className={styles.clear} aria-label={v("ui.clear")} onClick={() => ctx.setSysSearch("")}>
              <X size={12} aria-hidden />
            </button>
          )}
        </label>
        <div className={styles.views} role="radiogroup">
          <button type="button" role="radio" aria-checked={view === "card"} aria-label={v("ui.cardView")} title={v("ui.cardView")} onClick={() => setView("card")}>
            <LayoutGrid size={14} aria-hidden />
          </button>
          <button type="button" role="radio" aria-checked={view === "compact"} aria-label={v("ui.listView")} title={v("ui.listView")} onClick={() => setView("compact")}>
            <List size={14} aria-hidden />
          </button>
        </div>
      </div>
      <div className={styles.categories} role="tablist">
        {categories.map((id) => (
          <button key={id} type="button" role="tab" aria-selected={category === id} className={styles.chip} onClick={() => choose(id)}>
            {v(`categories.${id}`)}
          </button>
        ))}
      </div>

      {category === "custom_properties" && (
        <div className={styles.blockTools}>
          <label className={styles.search}>
            <Search size={14} aria-hidden />
            <input value={customSearch} placeholder={v("ui.customSearch")} aria-label={v("ui.customSearch")} onChange={(e) => setCustomSearch(e.target.value)} />
          </label>
          <button type="button" className={styles.scan} disabled={importingDst} aria-busy={importingDst} onClick={() => void importDst()}>
            {importingDst ? <Loader2 size={14} aria-hidden className={styles.spin} /> : <FileInput size={14} aria-hidden />}
            {v("ui.importDst")}
          </button>
          {dstName && <span className={styles.dstName} title={dstName}>{dstName}</span>}
        </div>
      )}
      {category === "block_dynamic" ? (
        <div className={styles.blocks}>
          <div className={styles.blockTools}>
            <button type="button" className={styles.scan} disabled={scanning || !ctx.clientId} aria-busy={scanning} onClick={() => void scan()}>
              {scanning ? <Loader2 size={14} aria-hidden className={styles.spin} /> : <ScanLine size={14} aria-hidden />}
              {scanning ? v("ui.scanning") : v("ui.scan")}
            </button>
            {(blocks.length > 0 || scanning) && (
              <BlockPicker
                blocks={blocks}
                selectedId={ctx.selectedBlockId}
                onSelect={ctx.setSelectedBlockId}
                scanning={scanning}
                texts={{ label: v("ui.blockSearch"), scanning: v("ui.scanning"), none: v("ui.scanEmpty"), clear: v("ui.clear") }}
              />
            )}
          </div>
          {outcome && <p className={styles.outcome} data-kind={outcome.kind} role="status">{outcome.text}</p>}
          {blocks.length === 0 ? (
            <div className={styles.empty}>
              <strong>{v("ui.blockEmptyTitle")}</strong>
              <span>{v("ui.blockEmptyDescription")}</span>
            </div>
          ) : attributes.length === 0 ? (
            <p className={styles.empty}>{v("ui.empty")}</p>
          ) : (
            <ul className={styles.list}>
              {attributes.map(({ block, tag, token }) =>
                entry(token, block, tag, token, `Block::${block}::${tag}`, true, `${block} · ${tag}`))}
            </ul>
          )}
        </div>
      ) : ctx.variablesLoading ? (
        <p className={styles.empty}><Loader2 size={16} aria-hidden className={styles.spin} /></p>
      ) : listed.length === 0 ? (
        category === "custom_properties" && !allVariables.some((x) => x.runtimeSheetSet) ? (
          <div className={styles.empty}>
            <strong>{v("ui.customEmptyTitle")}</strong>
            <span>{v("ui.customEmptyDescription")}</span>
          </div>
        ) : (
          <p className={styles.empty}>{v("ui.empty")}</p>
        )
      ) : (
        <ul className={styles.list}>
          {listed.map((variable) => {
            const { title, description } = titleOf(variable);
            const tip = variable.sourceName ? `${title} · ${v("ui.source", { source: variable.sourceName })}` : title;
            return entry(variable.id, title, description, variable.insertText, variable.id, variable.supportsCaseTransform !== false, tip);
          })}
        </ul>
      )}
    </div>
  );
}
