import { useCallback, useEffect, useRef, useState } from "react";

import { invoke } from "../frame/bridge/bridge";
import { isValidFeedbackForm, type FeedbackCategory } from "./feedbackForm";
import type { Attachment } from "./shellCommands";
import { supportErrorKey, type SupportErrorKey } from "./supportErrors";
import { webPageLanguage } from "./supportPage";
import "./shellCommands";

export type DraftError = SupportErrorKey | "invalidForm";

interface RequestIdentity {
  fingerprint: string;
  id: string;
  language: string;
}

/**
 * The feedback draft of the signed-in account: its texts, its attachments (held by the
 * shell), the uploads already made, and the request identity that a retry of unchanged
 * content reuses. Another account (or none) empties the draft; the same account passing
 * through "verifying" (every account refresh does) keeps it, and only drops the results of
 * what was running meanwhile.
 */
export function useFeedbackDraft(signedInEmail: string | null, verifiedEmail: string | null, locale: string) {
  const [category, setCategory] = useState<FeedbackCategory>("bug");
  const [otherCategory, setOtherCategory] = useState("");
  const [contactEmail, setContactEmail] = useState(signedInEmail ?? "");
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [submitting, setSubmitting] = useState(false);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<DraftError | null>(null);
  const [threadId, setThreadId] = useState<string | null>(null);
  const uploads = useRef(new Map<string, string>());
  const identity = useRef<RequestIdentity | null>(null);
  const generation = useRef(0);
  const email = useRef(verifiedEmail);
  const listed = useRef<Attachment[]>([]);
  listed.current = attachments;

  useEffect(() => {
    setContactEmail(signedInEmail ?? "");
    setTitle("");
    setBody("");
    setOtherCategory("");
    setThreadId(null);
    setError(null);
    for (const a of listed.current) void invoke("support_remove_file", { id: a.id }).catch(() => {});
    setAttachments([]);
    uploads.current.clear();
    identity.current = null;
  }, [signedInEmail]);

  useEffect(() => {
    email.current = verifiedEmail;
    generation.current += 1;
    setSubmitting(false);
    setAdding(false);
    return () => {
      generation.current += 1;
    };
  }, [verifiedEmail]);

  const unchanged = (gen: number, who: string | null) => gen === generation.current && who === email.current;

  const addFiles = useCallback(
    async (paths?: string[]) => {
      if (!email.current || adding || submitting) return;
      const gen = generation.current;
      const who = email.current;
      setAdding(true);
      setError(null);
      try {
        const added = paths ? await invoke("support_drop_files", { paths }) : await invoke("support_pick_files");
        if (unchanged(gen, who)) setAttachments((list) => [...list, ...added]);
        else for (const a of added) void invoke("support_remove_file", { id: a.id }).catch(() => {});
      } catch (e) {
        if (unchanged(gen, who)) setError(supportErrorKey(e));
      } finally {
        if (unchanged(gen, who)) setAdding(false);
      }
    },
    [adding, submitting],
  );

  const removeFile = useCallback((id: string) => {
    void invoke("support_remove_file", { id }).catch(() => {});
    setAttachments((list) => list.filter((a) => a.id !== id));
    uploads.current.delete(id);
  }, []);

  const submit = useCallback(async () => {
    if (!email.current || submitting || adding) return;
    const gen = generation.current;
    const who = email.current;
    const form = {
      category,
      ...(category === "other" ? { otherCategory: otherCategory.trim() } : {}),
      contactEmail: contactEmail.trim(),
      title: title.trim(),
      body: body.trim(),
    };
    if (!isValidFeedbackForm(form)) {
      setError("invalidForm");
      return;
    }
    setSubmitting(true);
    setError(null);
    const sent = [...attachments];
    try {
      const attachmentIds: string[] = [];
      for (const a of sent) {
        let remote = uploads.current.get(a.id);
        if (!remote) {
          const reply = await invoke("support_upload_file", { id: a.id });
          if (!unchanged(gen, who)) return;
          remote = reply.attachment.id;
          uploads.current.set(a.id, remote);
        }
        attachmentIds.push(remote);
      }
      const fingerprint = JSON.stringify({ ...form, attachmentIds });
      if (identity.current?.fingerprint !== fingerprint) {
        identity.current = { fingerprint, id: crypto.randomUUID(), language: webPageLanguage(locale) };
      }
      const reply = await invoke("support_submit", {
        input: { ...form, attachmentIds, clientRequestId: identity.current.id, language: identity.current.language },
      });
      if (!unchanged(gen, who)) return;
      setThreadId(reply.thread.id);
      setTitle("");
      setBody("");
      setOtherCategory("");
      setAttachments([]);
      uploads.current.clear();
      identity.current = null;
      for (const a of sent) void invoke("support_remove_file", { id: a.id }).catch(() => {});
    } catch (e) {
      if (unchanged(gen, who)) setError(supportErrorKey(e));
    } finally {
      if (unchanged(gen, who)) setSubmitting(false);
    }
  }, [adding, attachments, body, category, contactEmail, locale, otherCategory, submitting, title]);

  return {
    category, setCategory, otherCategory, setOtherCategory, contactEmail, setContactEmail, title, setTitle, body, setBody,
    attachments, submitting, adding, error, threadId, setThreadId, addFiles, removeFile, submit,
  };
}
