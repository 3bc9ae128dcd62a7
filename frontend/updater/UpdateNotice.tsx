export interface UpdateNoticeProps {
  /** True once the start-up overlay has passed. */
  active: boolean;
  /** The top-level view shown under it. */
  location: "diagnostics" | "main";
}

/** The in-app notice of an available update; filled in by the update feature. */
export function UpdateNotice(_props: UpdateNoticeProps): null {
  return null;
}
