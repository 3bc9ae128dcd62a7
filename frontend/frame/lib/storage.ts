// The only road to local storage. Storage may be missing or throw (private modes, quota),
// so reads fall back to null and writes report false instead of failing.

function store(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): boolean {
  try {
    const s = store();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key: string): boolean {
  try {
    const s = store();
    if (!s) return false;
    s.removeItem(key);
    return true;
  } catch {
    return false;
  }
}

export type StoredKeyMatch = string | ((key: string) => boolean);

/**
 * Follows changes made by the other window (the storage event fires only there).
 * The handler gets the key and the new value (null when removed). Returns a dispose.
 */
export function onStoredChange(
  match: StoredKeyMatch,
  handler: (key: string, value: string | null) => void,
): () => void {
  if (typeof window === "undefined") return () => {};
  const listener = (e: StorageEvent) => {
    if (e.key === null) return;
    const hit = typeof match === "string" ? e.key === match : match(e.key);
    if (hit) handler(e.key, e.newValue);
  };
  window.addEventListener("storage", listener);
  return () => window.removeEventListener("storage", listener);
}
