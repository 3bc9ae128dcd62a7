import { X } from "lucide-react";

import { IconButton } from "../../frame/widgets/Button";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader } from "../../frame/widgets/DialogFrame";
import { Button } from "../../frame/widgets/Button";
import type { RawPropertyNode, SheetSetCard, SheetSetPropertyTarget } from "./cardModel";
import { fieldLabel, fieldNotes, fieldValue, findPropertyNode, sectionLabel } from "./propertyView";
import { sheetSetText } from "./texts";
import styles from "./SheetSetPropertiesDialog.module.css";

export interface SheetSetPropertiesDialogProps {
  card: SheetSetCard;
  target: SheetSetPropertyTarget;
  lang: string;
  onClose(): void;
}

/** Nodes of the raw property tree deeper than this are left out. */
export const RAW_TREE_DEPTH = 6;

const headingKey = { sheetSet: "sheetSetProperties", subset: "subsetProperties", sheet: "sheetProperties" } as const;

/** The read-only properties of a sheet set, a subset or a sheet. */
export function SheetSetPropertiesDialog({ card, target, lang, onClose }: SheetSetPropertiesDialogProps) {
  const snapshot = card.snapshot;
  const node = snapshot ? findPropertyNode(snapshot, target) : null;
  if (!snapshot || !node) return null;
  const virtual = snapshot.sourceKind === "virtualDwg";
  const path = card.dwgPath || snapshot.dstPath || "";
  const raw = snapshot.rawProperties ? (Array.isArray(snapshot.rawProperties) ? snapshot.rawProperties : [snapshot.rawProperties]) : [];

  return (
    <DialogFrame labelledBy="sheetset-properties-title" describedBy="sheetset-properties-path" width={560} belowTitleBar onDismiss={onClose}>
      <DialogHeader titleId="sheetset-properties-title" title={sheetSetText(headingKey[node.nodeType], lang)}>
        <IconButton label={sheetSetText("close", lang)} icon={<X size={16} aria-hidden />} onClick={onClose} />
      </DialogHeader>
      <DialogBody>
        <div className={styles.node}>
          <span className={styles.nodeName}>{node.name || "—"}</span>
          <span id="sheetset-properties-path" className={styles.path} title={path}>{path}</span>
        </div>
        {node.propertyView.sections.map((section) => (
          <section key={section.key} className={styles.section} aria-label={sectionLabel(section.key, lang)} data-section={section.key}>
            <h3 className={styles.sectionTitle}>{sectionLabel(section.key, lang)}</h3>
            <dl className={styles.fields}>
              {section.fields.length === 0 ? (
                <div className={styles.field}><dt>—</dt><dd /></div>
              ) : (
                section.fields.map((field) => (
                  <div key={field.key} className={styles.field} data-field={field.key}>
                    <dt>{fieldLabel(section.key, field.key, lang)}</dt>
                    <dd>
                      <span className={styles.value}>{fieldValue(field, lang)}</span>
                      {fieldNotes(field, lang).map((note) => (
                        <span key={note} className={styles.note}>{note}</span>
                      ))}
                    </dd>
                  </div>
                ))
              )}
            </dl>
          </section>
        ))}
        {node.nodeType === "sheetSet" && (snapshot.warnings ?? []).length > 0 && (
          <section className={styles.section} aria-label={sheetSetText("warnings", lang)}>
            <h3 className={styles.sectionTitle}>{sheetSetText("warnings", lang)}</h3>
            <ul className={styles.warnings}>
              {(snapshot.warnings ?? []).map((w, i) => <li key={i}>{w}</li>)}
            </ul>
          </section>
        )}
        {node.nodeType === "sheetSet" && !virtual && raw.length > 0 && (
          <details className={styles.raw}>
            <summary>{sheetSetText("rawTree", lang)}</summary>
            <ul className={styles.rawTree}>{raw.map((n, i) => <RawNode key={i} node={n} depth={1} />)}</ul>
          </details>
        )}
      </DialogBody>
      <DialogFooter>
        <span className={styles.footerNote}>{sheetSetText(virtual ? "readOnlyVirtual" : "readOnlyDst", lang)}</span>
        <Button variant="secondary" onClick={onClose}>{sheetSetText("close", lang)}</Button>
      </DialogFooter>
    </DialogFrame>
  );
}

function RawNode({ node, depth }: { node: RawPropertyNode; depth: number }) {
  if (depth > RAW_TREE_DEPTH) return null;
  const name = node.propertyName ?? node.elementName ?? "";
  const children = node.children ?? [];
  return (
    <li>
      <span className={styles.rawName}>{name}</span>
      {node.variantType !== undefined && <span className={styles.note}>vt={String(node.variantType)}</span>}
      {node.value !== undefined && <span className={styles.rawValue}>{node.value}</span>}
      {children.length > 0 && depth < RAW_TREE_DEPTH && (
        <ul>{children.map((c, i) => <RawNode key={i} node={c} depth={depth + 1} />)}</ul>
      )}
    </li>
  );
}
