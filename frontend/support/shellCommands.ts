import type { InboxPage } from "./notifications";

/** A file the shell holds for a support request. */
export interface Attachment {
  id: string;
  fileName: string;
  size: number;
  mimeType: string;
}

export interface FeedbackInput {
  category: string;
  otherCategory?: string;
  contactEmail: string;
  title: string;
  body: string;
  attachmentIds: string[];
  clientRequestId: string;
  language?: string;
}

declare module "../frame/bridge/commands" {
  interface ShellCommands {
    support_pick_files: { args: undefined; result: Attachment[] };
    support_drop_files: { args: { paths: string[] }; result: Attachment[] };
    support_remove_file: { args: { id: string }; result: null };
    support_upload_file: { args: { id: string }; result: { attachment: { id: string } } };
    support_submit: { args: { input: FeedbackInput }; result: { thread: { id: string } } };
    support_inbox: { args: { cursor?: string; pageSize?: number; q?: string }; result: InboxPage };
    support_mark_read: { args: { id: number }; result: unknown };
    support_mark_all_read: { args: { throughId: number }; result: unknown };
    support_open_browser: { args: { feedbackId?: string; messages: boolean; lang: string }; result: null };
  }
}
