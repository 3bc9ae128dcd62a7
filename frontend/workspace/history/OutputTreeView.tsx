import { FileText, Folder } from "lucide-react";

import { useTranslation } from "../../frame/messages/translate";
import type { PublishHistoryDocument } from "./historyRecords";
import { buildOutputTree, type OutputDirectoryNode } from "./outputTree";
import styles from "./PublishHistoryPage.module.css";

function Directory({ node, root }: { node: OutputDirectoryNode; root?: boolean }) {
  return (
    <ul className={`${styles.tree} ${root ? styles.treeRoot : ""}`}>
      <li>
        <div className={styles.treeRow} title={node.fullPath}>
          <Folder size={14} aria-hidden />
          <span>{node.name}</span>
          <span className={styles.treeCount}>{node.directories.length + node.files.length}</span>
        </div>
        {node.directories.map((child) => (
          <Directory key={child.id} node={child} />
        ))}
        {node.files.length > 0 && (
          <ul className={styles.tree}>
            {node.files.map((file) => (
              <li key={file.id} className={styles.treeRow} title={file.fullPath}>
                <FileText size={14} aria-hidden />
                <span>{file.fileName}</span>
                <span className={styles.treeCount}>{file.pages.length}</span>
              </li>
            ))}
          </ul>
        )}
      </li>
    </ul>
  );
}

/** Each document's output files under the output root. */
export function OutputTreeView({ documents, outputRoot }: { documents: PublishHistoryDocument[]; outputRoot: string }) {
  const { t } = useTranslation();
  return (
    <div aria-label={t("publishResults.path")}>
      {documents.map((document) => (
        <section key={document.id}>
          <div className={styles.cardTitle}>{document.dwgName}</div>
          <Directory node={buildOutputTree(document, outputRoot, t("publishHistory.outputRootName"))} root />
        </section>
      ))}
    </div>
  );
}
