import { FileStack } from "lucide-react";
import { useCallback, useMemo, useState, type ReactNode } from "react";

import { Button } from "../../frame/widgets/Button";
import { ConfirmDangerDialog } from "../../frame/widgets/ConfirmDangerDialog";
import type { MainWindowPageValues } from "../mainWindow/pageValues";
import { createPageContext } from "../mainWindow/pageContext";
import { isDwgCardType, isUsableCard, type SheetSetCard, type VirtualSheetSet } from "./cardModel";
import { virtualCardFromDocument } from "./cardsFromReplies";
import { clearAllSelections, setCardSelection } from "./cardSelection";
import { ImportMenu } from "./ImportMenu";
import { SheetSetDrawer } from "./SheetSetDrawer";
import { SheetSetPropertiesDialog } from "./SheetSetPropertiesDialog";
import { useSheetSetPageDrop } from "./useSheetSetPageDrop";
import { SheetSetCardItem } from "./SheetSetCardItem";
import type { SheetSetPropertyTarget } from "./cardModel";
import { useVirtualReset } from "./useVirtualReset";
import { SheetSetPublishCapsule } from "./SheetSetPublishCapsule";
import { catalogueText } from "./catalogueText";
import { sheetSetText } from "./texts";
import { SheetSetAdvancedPanel } from "./advanced/SheetSetAdvancedPanel";
import { VirtualSheetSetEditor } from "./virtual/VirtualSheetSetEditor";
import type { VirtualNamingResult as EditorNamingResult, VirtualSheetSetDocument as EditorDocument } from "./virtual/virtualDocument";
import styles from "./SheetSetPublishPage.module.css";

/** The page values the sheet-set page reads. */
export const sheetSetPublishKeys = [
  "lang", "triggerToast", "sheetSets", "setSheetSets", "isPrintOperationActive", "currentClientId", "selectedClient",
  "showAdvConfig", "setShowAdvConfig", "advConfigRef", "publishSuccess", "printEntryPhase", "isPublishDisabled",
  "selectedCount", "totalLoadedItems", "handleStartPublish", "showImportDropdown", "setShowImportDropdown",
  "recentSheetSetFiles", "recentSheetSetFilesLoading", "handleRefreshRecentSheetSetFiles", "handleAddCurrentDwg",
  "handleAddDwgFiles", "handleAddLocalDst", "handleImportSheetSetArchive", "handleImportRecentSheetSetFile",
  "handleAddDwgPaths", "handleAddLocalDstPaths", "handleImportSheetSetArchivePaths", "activeSetActionsId",
  "setActiveSetActionsId", "toggleSheetSetChecked", "toggleSheetSetAll", "toggleSheetSetDiscipline",
  "toggleSheetSetSheet", "handleReloadSheetSet", "removeSheetSetCard", "activeSheetSetIdForDrawer",
  "setActiveSheetSetIdForDrawer", "activeSheetSetIdForProperties", "setActiveSheetSetIdForProperties",
  "activeSheetSetPropertyTarget", "setActiveSheetSetPropertyTarget", "drawerViewMode", "setDrawerViewMode",
  "collapsedDisciplines", "setCollapsedDisciplines",
] as const satisfies readonly (keyof MainWindowPageValues)[];

/** The page's values, plus the animation pause. */
export type SheetSetPublishValue = Pick<MainWindowPageValues, (typeof sheetSetPublishKeys)[number]> & { suspendBackgroundAnimations: boolean };

const page = createPageContext<SheetSetPublishValue>("SheetSetPublishProvider", "SheetSetPublish must be used within SheetSetPublishProvider");

export const SheetSetPublishProvider = page.Provider;
export const useSheetSetPublish = page.usePage;

/** The card the virtual sheet-set editor is open on. */
export interface SheetSetEditorTarget {
  setId: string;
  readOnly: boolean;
}

/** Which naming rules the run's settings offer: none for drawings only, mixed, or sheet sets only. */
export type SheetSetNamingScope = "none" | "mixed" | "dst";

export function namingScopeOf(cards: readonly SheetSetCard[]): SheetSetNamingScope {
  const usable = cards.filter(isUsableCard);
  const scope = usable.length > 0 ? usable : cards;
  const dwg = scope.some((c) => isDwgCardType(c.type));
  const other = scope.some((c) => !isDwgCardType(c.type));
  if (dwg && !other) return "none";
  return dwg ? "mixed" : "dst";
}

/** The card rebuilt from the editor's saved virtual sheet set; the selection survives by handle. */
export function cardAfterEditorSave(card: SheetSetCard, saved: VirtualSheetSet): SheetSetCard {
  const rebuilt = virtualCardFromDocument(saved, card, card.lastOpenedAt);
  return { ...rebuilt, loading: card.loading, errorKey: card.errorKey, error: card.error };
}

/** The sheet-set publishing page: sources as cards, the drawer, the properties, the publish capsule. */
export function SheetSetPublishPage() {
  const v = useSheetSetPublish();
  const { lang, sheetSets } = v;
  const t = (key: string, values?: Record<string, string | number>) => catalogueText(lang, key, values);

  const [editorTarget, setEditorTarget] = useState<SheetSetEditorTarget | null>(null);
  const [removeTarget, setRemoveTarget] = useState<SheetSetCard | null>(null);
  const namingScope = useMemo(() => namingScopeOf(sheetSets), [sheetSets]);

  const openEditor = useCallback((setId: string, readOnly: boolean) => setEditorTarget({ setId, readOnly }), []);
  const closeEditor = useCallback(() => setEditorTarget(null), []);
  const applyEditorSave = useCallback(
    (setId: string, saved: VirtualSheetSet) => {
      v.setSheetSets((cards) => cards.map((c) => (c.id === setId ? cardAfterEditorSave(c, saved) : c)));
      setEditorTarget(null);
    },
    [v],
  );
  const editorCard = editorTarget ? sheetSets.find((c) => c.id === editorTarget.setId && c.virtualDocument) : undefined;

  // Slot: the virtual sheet-set editor mounts here for `editorHost.card`; `close` leaves it unsaved,
  // `save` rebuilds the card from the saved set and closes it.
  const editorHost = {
    card: editorCard,
    readOnly: Boolean(editorTarget?.readOnly || v.isPrintOperationActive),
    close: closeEditor,
    save: applyEditorSave,
  };
  const editingCard = editorHost.card;
  const editor: ReactNode = editingCard?.virtualDocument ? (
    <VirtualSheetSetEditor
      key={`${editingCard.virtualDocument.documentId}:${editorHost.readOnly}`}
      document={editingCard.virtualDocument as unknown as EditorDocument}
      initialStructure={(editingCard.virtualInitialStructure ?? null) as unknown as EditorDocument | null}
      initialNamingResults={(editingCard.namingResults ?? []) as unknown as EditorNamingResult[]}
      readOnly={editorHost.readOnly}
      onClose={editorHost.close}
      onSaved={(saved) => editorHost.save(editingCard.id, saved as unknown as VirtualSheetSet)}
    />
  ) : null;
  // The panel stays mounted while hidden: it keeps the run's naming rule in step.
  const advancedPanel: ReactNode = <SheetSetAdvancedPanel show={v.showAdvConfig} onShowChange={v.setShowAdvConfig} namingScope={namingScope} />;

  const cadConnected = Boolean(v.selectedClient?.connected);
  const reset = useVirtualReset(v, cadConnected, (setId) => setEditorTarget((e) => (e?.setId === setId ? null : e)));
  const openProperties = useCallback(
    (setId: string, nodeType: SheetSetPropertyTarget["nodeType"], nodeId: string) => {
      v.setActiveSheetSetIdForProperties(setId);
      v.setActiveSheetSetPropertyTarget({ setId, nodeType, nodeId });
    },
    [v],
  );

  const dropEnabled = !editorTarget && !reset.target && reset.resettingId === null;
  const dragging = useSheetSetPageDrop(v, dropEnabled);
  const drawerCard = v.activeSheetSetIdForDrawer ? sheetSets.find((c) => c.id === v.activeSheetSetIdForDrawer) : undefined;
  const propertyTarget = v.activeSheetSetPropertyTarget;
  const propertyCard = propertyTarget ? sheetSets.find((c) => c.id === propertyTarget.setId && c.snapshot) : undefined;
  const closeProperties = () => {
    v.setActiveSheetSetIdForProperties(null);
    v.setActiveSheetSetPropertyTarget(null);
  };

  const anySelected = sheetSets.some((c) => c.selectedCount > 0);
  const clearSelections = () => {
    v.setSheetSets((cards) => clearAllSelections(cards));
    v.triggerToast("success", t("sheetsetUi.selectionsCleared"));
  };

  return (
    <section className={styles.page} aria-labelledby="sheetset-page-title" data-editor-open={editorTarget ? "true" : undefined}>
      <header className={styles.header}>
        <div className={styles.headerText}>
          <h1 id="sheetset-page-title" className={styles.title}>{t("sheetsetTitle")}</h1>
          <p className={styles.description}>{t("sheetsetDesc")}</p>
        </div>
      </header>

      <div className={styles.toolbar}>
        <ImportMenu
          lang={lang}
          open={v.showImportDropdown}
          setOpen={v.setShowImportDropdown}
          recentFiles={v.recentSheetSetFiles}
          recentLoading={v.recentSheetSetFilesLoading}
          refreshRecent={v.handleRefreshRecentSheetSetFiles}
          onImportActive={() => void v.handleAddCurrentDwg()}
          onImportDwgFiles={() => void v.handleAddDwgFiles()}
          onImportDst={() => void v.handleAddLocalDst()}
          onImportArchive={() => void v.handleImportSheetSetArchive()}
          onImportRecent={v.handleImportRecentSheetSetFile}
          onImportRecentFailed={() => v.triggerToast("warning", t("sheetsetDwg.importFailed"))}
        />
        {anySelected && (
          <Button variant="secondary" onClick={clearSelections}>{t("sheetsetUi.clearSelections")}</Button>
        )}
        <dl className={styles.counters}>
          <div><dt>{t("sheetsetUi.loadedSets")}</dt><dd>{sheetSets.length}</dd></div>
          <div><dt>{t("sheetsetUi.totalSheets")}</dt><dd>{v.totalLoadedItems}</dd></div>
          <div><dt>{t("sheetsetUi.selectedSheets")}</dt><dd>{v.selectedCount}</dd></div>
        </dl>
      </div>

      <div className={styles.cards} role="list" aria-label={t("sheetsetTitle")}>
        {sheetSets.length === 0 ? (
          <div className={styles.empty} role="listitem">
            <FileStack size={48} strokeWidth={1.5} aria-hidden className={styles.emptyIcon} />
            <h2 className={styles.emptyTitle}>{t("sheetsetUi.emptyTitle")}</h2>
            <p className={styles.emptyText}>{t("sheetsetDwg.importDescription")}</p>
          </div>
        ) : (
          sheetSets.map((card) => (
            <SheetSetCardItem
              key={card.id}
              card={card}
              lang={lang}
              resetting={reset.resettingId === card.id}
              resetRunning={reset.resettingId !== null}
              printActive={v.isPrintOperationActive}
              cadConnected={cadConnected}
              menuOpen={v.activeSetActionsId === card.id}
              setMenuOpen={(open) => v.setActiveSetActionsId(open ? card.id : null)}
              onToggleChecked={() => v.toggleSheetSetChecked(card.id)}
              onToggleAll={() => v.toggleSheetSetAll(card.id)}
              onOpen={() => v.setActiveSheetSetIdForDrawer(card.id)}
              onReload={() => void v.handleReloadSheetSet(card.id)}
              onRemove={() => setRemoveTarget(card)}
              onEdit={() => openEditor(card.id, false)}
              onReset={() => reset.ask(card)}
              onProperties={() => openProperties(card.id, "sheetSet", card.snapshot?.id ?? "")}
            />
          ))
        )}
      </div>

      <SheetSetPublishCapsule v={v} advancedPanel={advancedPanel} />

      {editor}

      {drawerCard && (
        <SheetSetDrawer
          key={drawerCard.id}
          card={drawerCard}
          lang={lang}
          viewMode={v.drawerViewMode}
          setViewMode={v.setDrawerViewMode}
          collapsed={v.collapsedDisciplines}
          toggleCollapsed={(key) => v.setCollapsedDisciplines((c) => ({ ...c, [key]: !c[key] }))}
          onClose={() => v.setActiveSheetSetIdForDrawer(null)}
          onSelectAll={(selected) => v.setSheetSets((cards) => setCardSelection(cards, drawerCard.id, selected))}
          onToggleGroup={(groupId) => v.toggleSheetSetDiscipline(drawerCard.id, groupId)}
          onToggleSheet={(sheetId) => v.toggleSheetSetSheet(drawerCard.id, sheetId)}
          onProperties={(nodeType, nodeId) => openProperties(drawerCard.id, nodeType, nodeId)}
        />
      )}
      {propertyCard && propertyTarget && (
        <SheetSetPropertiesDialog card={propertyCard} target={propertyTarget} lang={lang} onClose={closeProperties} />
      )}
      {dragging && (
        <div className={styles.dropOverlay} aria-hidden>
          <div className={styles.dropFrame}>
            {t("sheetsetDwg.dropHint")}
            <span>{t("sheetsetUi.zipDestination")}</span>
          </div>
        </div>
      )}

      <ConfirmDangerDialog
        open={reset.target !== null}
        title={t("sheetsetUi.resetTitle")}
        description={t("sheetsetUi.resetDescription", { name: reset.target?.name ?? "" })}
        confirmLabel={t("sheetsetUi.resetStructure")}
        cancelLabel={sheetSetText("cancel", lang)}
        busy={reset.resettingId !== null}
        onCancel={reset.cancel}
        onConfirm={() => void reset.confirm()}
      />
      <ConfirmDangerDialog
        open={removeTarget !== null}
        title={t("sheetsetUi.removeTitle")}
        description={t("sheetsetUi.removeDescription")}
        confirmLabel={t("sheetsetUi.remove")}
        cancelLabel={sheetSetText("cancel", lang)}
        onCancel={() => setRemoveTarget(null)}
        onConfirm={() => {
          if (removeTarget) v.removeSheetSetCard(removeTarget.id);
          setRemoveTarget(null);
        }}
      />
    </section>
  );
}
