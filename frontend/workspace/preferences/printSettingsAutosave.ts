// Writes edited print defaults back to the Plot service, field by field: each edit takes a
// revision, waits out its delay, and is sent in one batch with the others that are ready.
// A field leaves the queue only when the revision sent is still its latest, so an edit
// made during a save is sent by the next one. Refused values stop the queue until the
// next edit; other failures retry with a growing back-off.
import { PlotHttpError } from "../../plot/http";

export type AutosaveField = "printer" | "paper" | "style" | "saveDir" | "outputMode";
export type AutosavePatch = Partial<Record<AutosaveField, string>>;
export type AutosaveStatus = "idle" | "pending" | "saving" | "saved" | "retrying" | "invalid";

export interface AutosaveSnapshot {
  status: AutosaveStatus;
  error: string | null;
}

/** Where an edit was made: the toast session of that moment, and the paper names to show. */
export interface AutosaveNotice {
  session: number;
  paperLabels: Readonly<Record<string, string>>;
}

export interface AutosaveDependencies {
  send(patch: AutosavePatch, signal: AbortSignal): Promise<unknown>;
  /** The saved fields, per toast session of their edits. */
  announce?(session: number, saved: AutosavePatch, paperLabels: Readonly<Record<string, string>>): void;
  notice?(): AutosaveNotice;
}

export const AUTOSAVE_SEND_TIMEOUT_MS = 20000;
const REFUSED_STATUSES = new Set([400, 401, 403, 422]);
const PREPARED_FIELDS: Readonly<Record<string, AutosaveField[]>> = { "printer-paper": ["printer", "paper"] };

/** 1, 2, 4, 8 and 16 s, then 30 s, after the n-th failure in a row (n from 0). */
export const retryDelayMs = (failuresBefore: number) => Math.min(30000, 1000 * 2 ** Math.min(failuresBefore, 5));

interface PendingField {
  value: string;
  revision: number;
  readyAt: number;
  notice: AutosaveNotice;
}

interface Preparation {
  revision: number;
  resolve: () => Promise<AutosavePatch | null | undefined>;
  notice: AutosaveNotice;
  result?: AutosavePatch | null;
}

const noNotice = (): AutosaveNotice => ({ session: 0, paperLabels: {} });

export class PrintSettingsAutosave {
  private readonly fields = new Map<AutosaveField, PendingField>();
  private readonly preparations = new Map<string, Preparation>();
  private readonly lastEdit = new Map<AutosaveField, number>();
  private readonly listeners = new Set<() => void>();
  private revision = 0;
  private running = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private failures = 0;
  private snapshot: AutosaveSnapshot = { status: "idle", error: null };

  constructor(private readonly deps: AutosaveDependencies) {}

  getSnapshot = (): AutosaveSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getFieldRevision(field: AutosaveField): number {
    return this.lastEdit.get(field) ?? 0;
  }

  isDirty(field: AutosaveField): boolean {
    if (this.fields.has(field)) return true;
    return [...this.preparations.keys()].some((key) => PREPARED_FIELDS[key]?.includes(field));
  }

  enqueue(patch: AutosavePatch, delayMs = 0): void {
    const revision = ++this.revision;
    const notice = (this.deps.notice ?? noNotice)();
    const readyAt = Date.now() + delayMs;
    for (const [field, value] of Object.entries(patch) as Array<[AutosaveField, string | undefined]>) {
      if (value === undefined) continue;
      this.fields.set(field, { value, revision, readyAt, notice });
      this.lastEdit.set(field, revision);
    }
    this.changed();
  }

  /** A change whose values are only known later, e.g. a printer with the paper it implies. */
  enqueuePrepared(key: string, resolve: Preparation["resolve"]): void {
    const revision = ++this.revision;
    this.preparations.set(key, { revision, resolve, notice: (this.deps.notice ?? noNotice)() });
    for (const field of PREPARED_FIELDS[key] ?? []) this.lastEdit.set(field, revision);
    this.changed();
  }

  /** Sends everything now (unless values were refused or a retry is waiting). */
  flush(): void {
    const now = Date.now();
    for (const entry of this.fields.values()) entry.readyAt = now;
    if (this.snapshot.status === "invalid" || this.snapshot.status === "retrying") return;
    this.clearTimer();
    void this.pump();
  }

  private setStatus(status: AutosaveStatus, error: string | null = null): void {
    if (this.snapshot.status === status && this.snapshot.error === error) return;
    this.snapshot = { status, error };
    for (const listener of this.listeners) listener();
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(delayMs: number): void {
    this.clearTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.pump();
    }, Math.max(0, delayMs));
  }

  private changed(): void {
    this.clearTimer();
    this.failures = 0;
    this.setStatus(this.running ? "saving" : "pending");
    void this.pump();
  }

  private async pump(): Promise<void> {
    if (this.running || this.snapshot.status === "invalid") return;
    const now = Date.now();
    const ready = [...this.fields.entries()].filter(([, entry]) => entry.readyAt <= now);
    const preparations = [...this.preparations.entries()];
    if (ready.length === 0 && preparations.length === 0) {
      if (this.fields.size > 0) {
        this.setStatus("pending");
        this.schedule(Math.min(...[...this.fields.values()].map((e) => e.readyAt)) - now);
      }
      return;
    }

    this.running = true;
    const startRevision = this.revision;
    this.setStatus("saving");
    const batch: AutosavePatch = {};
    const sentRevision = new Map<AutosaveField, { revision: number; notice: AutosaveNotice }>();
    const usedPreparations: Array<[string, Preparation]> = [];
    try {
      for (const [key, preparation] of preparations) {
        if (preparation.result === undefined) {
          try {
            preparation.result = (await preparation.resolve()) ?? null;
          } catch (e) {
            console.warn(`[printSettingsAutosave] ${key} could not be prepared`, e);
            preparation.result = null;
          }
        }
        if (this.preparations.get(key) !== preparation) continue;
        usedPreparations.push([key, preparation]);
        for (const [field, value] of Object.entries(preparation.result ?? {}) as Array<[AutosaveField, string | undefined]>) {
          if (value === undefined) continue;
          batch[field] = value;
          sentRevision.set(field, { revision: preparation.revision, notice: preparation.notice });
        }
      }
      for (const [field, entry] of ready) {
        if (this.fields.get(field) !== entry) continue;
        const prepared = sentRevision.get(field);
        if (prepared && prepared.revision > entry.revision) continue;
        batch[field] = entry.value;
        sentRevision.set(field, { revision: entry.revision, notice: entry.notice });
      }

      if (Object.keys(batch).length > 0) {
        const timeout = new AbortController();
        const limit = setTimeout(() => timeout.abort(), AUTOSAVE_SEND_TIMEOUT_MS);
        try {
          await this.deps.send(batch, timeout.signal);
        } finally {
          clearTimeout(limit);
        }
      }

      // A pending value older than the one just saved (a delayed edit overtaken by a
      // prepared printer and paper) must not overwrite it later.
      for (const [field, sent] of sentRevision) {
        const pending = this.fields.get(field);
        if (pending && pending.revision <= sent.revision) this.fields.delete(field);
      }
      for (const [key, preparation] of usedPreparations) {
        if (this.preparations.get(key) === preparation) this.preparations.delete(key);
      }
      this.failures = 0;
      this.setStatus(this.fields.size > 0 || this.preparations.size > 0 ? "pending" : "saved");
      this.announce(batch, sentRevision);
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      if (this.revision !== startRevision) {
        this.setStatus("pending");
      } else if (e instanceof PlotHttpError && REFUSED_STATUSES.has(e.status)) {
        this.setStatus("invalid", message);
      } else {
        const delay = retryDelayMs(this.failures);
        this.failures += 1;
        this.setStatus("retrying", message);
        this.schedule(delay);
      }
    } finally {
      this.running = false;
    }
    if (this.snapshot.status === "pending") void this.pump();
  }

  /** Fields whose sent revision is still their latest edit, grouped by the session of the edit. */
  private announce(batch: AutosavePatch, sent: Map<AutosaveField, { revision: number; notice: AutosaveNotice }>): void {
    if (!this.deps.announce) return;
    const bySession = new Map<number, { saved: AutosavePatch; labels: Record<string, string> }>();
    for (const [field, { revision, notice }] of sent) {
      if (this.lastEdit.get(field) !== revision) continue;
      const group = bySession.get(notice.session) ?? { saved: {}, labels: {} };
      group.saved[field] = batch[field];
      Object.assign(group.labels, notice.paperLabels);
      bySession.set(notice.session, group);
    }
    for (const [session, { saved, labels }] of bySession) {
      try {
        this.deps.announce(session, saved, labels);
      } catch (e) {
        console.warn("[printSettingsAutosave] announcement failed", e);
      }
    }
  }
}
