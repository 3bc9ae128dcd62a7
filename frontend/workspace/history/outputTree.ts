// The folders and files of a document's output, below the task's output root.
import type { PublishHistoryDocument } from "./historyRecords";

export type TreeArtifact = PublishHistoryDocument["artifacts"][number];

export interface OutputDirectoryNode {
  id: string;
  name: string;
  fullPath: string;
  directories: OutputDirectoryNode[];
  files: TreeArtifact[];
}

const normalise = (path: string) => path.replaceAll("\\", "/").replace(/\/+$/, "");
const lastSegment = (path: string) => path.split("/").filter(Boolean).pop() ?? "";
const directoryOf = (artifact: TreeArtifact) => {
  if (artifact.directoryPath) return normalise(artifact.directoryPath);
  const full = normalise(artifact.fullPath);
  return full.slice(0, Math.max(0, full.lastIndexOf("/")));
};

function node(fullPath: string, name: string): OutputDirectoryNode {
  return { id: `directory:${fullPath}`, name, fullPath, directories: [], files: [] };
}

function child(parent: OutputDirectoryNode, name: string, fullPath: string): OutputDirectoryNode {
  let found = parent.directories.find((d) => d.name === name);
  if (!found) {
    found = node(fullPath, name);
    parent.directories.push(found);
  }
  return found;
}

function sortTree(tree: OutputDirectoryNode): void {
  tree.directories.sort((a, b) => a.name.localeCompare(b.name));
  tree.files.sort((a, b) => a.fileName.localeCompare(b.fileName));
  for (const directory of tree.directories) sortTree(directory);
}

/** One document's output tree: folders below the root nest, folders elsewhere get a node of their own. */
/** `rootName` names a root whose path has no last segment. */
export function buildOutputTree(document: Pick<PublishHistoryDocument, "artifacts">, outputRoot: string, rootName: string): OutputDirectoryNode {
  const first = document.artifacts[0];
  const root = normalise(outputRoot) || (first ? directoryOf(first) : "");
  const tree = node(root, lastSegment(root) || rootName);
  // A drive-letter root is compared without case, as that file system does.
  const caseless = /^[A-Za-z]:\//.test(root + "/");
  const key = (path: string) => (caseless ? path.toLowerCase() : path);

  for (const artifact of document.artifacts) {
    const directory = directoryOf(artifact);
    let target = tree;
    if (key(directory) === key(root)) {
      target = tree;
    } else if (key(directory).startsWith(key(root) + "/")) {
      let path = root;
      for (const segment of directory.slice(root.length + 1).split("/").filter(Boolean)) {
        path = `${path}/${segment}`;
        target = child(target, segment, path);
      }
    } else {
      target = child(tree, lastSegment(directory) || directory, directory);
    }
    target.files.push(artifact);
  }
  sortTree(tree);
  return tree;
}
