import { Clock, Files, Search, Settings, X } from "lucide-react";
import { useId, useMemo, type KeyboardEvent, type ReactElement } from "react";

import { localText } from "../messages/local";
import { useGlobalModal, type GlobalModalValue } from "../mainWindow";
import { IconButton } from "../widgets/Button";
import { DialogFrame } from "../widgets/DialogFrame";
import { ModelPrintIcon, SheetSetPrintIcon } from "../widgets/FileTypeIcons";
import { filterCommands, moveSelection, quickCommands, type CommandId, type QuickCommand } from "./quickCommands";
import { commandTexts } from "./texts";
import styles from "./QuickCommandBar.module.css";

const ICONS: Record<CommandId, (p: { className?: string }) => ReactElement> = {
  "current-print": (p) => <ModelPrintIcon {...p} />,
  "model-batch": (p) => <Files size={20} strokeWidth={1.75} aria-hidden {...p} />,
  "sheet-set": (p) => <SheetSetPrintIcon {...p} />,
  "print-history": (p) => <Clock size={20} strokeWidth={1.75} aria-hidden {...p} />,
  "global-settings": (p) => <Settings size={20} strokeWidth={1.75} aria-hidden {...p} />,
};

export function runQuickCommand(v: GlobalModalValue, command: QuickCommand): void {
  if ("destination" in command.action) {
    v.openWorkspaceDestination(command.action.destination);
  } else {
    v.setActiveTab(command.action.tab);
    if (command.action.printMode) v.setPrintMode(command.action.printMode);
  }
  v.triggerToast("success", command.toast);
  v.setShowQuickCommandBar(false);
}

/** The command palette over the navigation commands. */
export function QuickCommandBar() {
  const v = useGlobalModal();
  const { lang, showQuickCommandBar, quickSearchQuery, selectedQuickIndex } = v;
  const titleId = useId();
  const listId = useId();
  const lt = (key: keyof typeof commandTexts) => localText(commandTexts, key, lang);
  const rows = useMemo(() => filterCommands(quickCommands(lang), quickSearchQuery), [lang, quickSearchQuery]);

  if (!showQuickCommandBar) return null;
  const close = () => v.setShowQuickCommandBar(false);
  const selected = rows[selectedQuickIndex] ?? null;

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      v.setSelectedQuickIndex(moveSelection(selectedQuickIndex, rows.length, e.key === "ArrowDown" ? 1 : -1));
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (selected) runQuickCommand(v, selected);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  };

  return (
    <DialogFrame labelledBy={titleId} width={600} placement="top" onDismiss={close} initialFocus="input" className={styles.panel}>
      <h2 id={titleId} className={styles.hidden}>
        {lt("commandsLabel")}
      </h2>
      <div className={styles.search}>
        <Search size={18} aria-hidden className={styles.searchIcon} />
        <input
          className={styles.input}
          type="text"
          role="combobox"
          aria-expanded="true"
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={selected ? `${listId}-${selected.id}` : undefined}
          aria-label={lt("searchLabel")}
          placeholder={lt("placeholder")}
          value={quickSearchQuery}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => {
            v.setQuickSearchQuery(e.target.value);
            v.setSelectedQuickIndex(0);
          }}
          onKeyDown={onKeyDown}
        />
        <IconButton label={lt("close")} icon={<X size={16} aria-hidden />} onClick={close} />
      </div>
      <div id={listId} role="listbox" aria-label={lt("commandsLabel")} className={styles.list}>
        {rows.length === 0 && <p className={styles.empty}>{lt("noMatch")}</p>}
        {rows.map((row, index) => {
          const Icon = ICONS[row.id];
          const isSelected = index === selectedQuickIndex;
          return (
            <div
              key={row.id}
              id={`${listId}-${row.id}`}
              role="option"
              aria-selected={isSelected}
              data-command={row.id}
              className={styles.row}
              onMouseMove={() => index !== selectedQuickIndex && v.setSelectedQuickIndex(index)}
              onClick={() => runQuickCommand(v, row)}
            >
              <span className={styles.tile} data-tone={row.tone}>
                <Icon />
              </span>
              <span className={styles.text}>
                <span className={styles.title}>{row.title}</span>
                <span className={styles.description} title={row.description}>{row.description}</span>
              </span>
              <span className={styles.hints} aria-hidden>
                {isSelected && <kbd className={styles.key}>↵ Enter</kbd>}
                <kbd className={styles.key}>⌥{index + 1}</kbd>
              </span>
            </div>
          );
        })}
      </div>
      <footer className={styles.footer} aria-hidden>
        <span><kbd className={styles.key}>↑↓</kbd> {lt("navigate")}</span>
        <span><kbd className={styles.key}>Enter</kbd> {lt("trigger")}</span>
        <span><kbd className={styles.key}>Esc</kbd> {lt("close")}</span>
      </footer>
    </DialogFrame>
  );
}
