/** The feedback form's own check, counted in UTF-16 code units as the inputs count them. */
export const FEEDBACK_CATEGORIES = ["bug", "feature", "experience", "driver", "other"] as const;
export type FeedbackCategory = (typeof FEEDBACK_CATEGORIES)[number];

export const FEEDBACK_LIMITS = { otherCategory: 100, contactEmail: 254, title: 160, body: 20_000 } as const;

export interface FeedbackForm {
  category: string;
  otherCategory?: string;
  contactEmail: string;
  title: string;
  body: string;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** True when the form may be sent; texts are checked trimmed, lengths in UTF-16 units. */
export function isValidFeedbackForm(form: FeedbackForm): boolean {
  if (!(FEEDBACK_CATEGORIES as readonly string[]).includes(form.category)) return false;
  const email = form.contactEmail.trim();
  if (!EMAIL.test(email) || email.length > FEEDBACK_LIMITS.contactEmail) return false;
  const title = form.title.trim();
  if (title.length === 0 || title.length > FEEDBACK_LIMITS.title) return false;
  const body = form.body.trim();
  if (body.length === 0 || body.length > FEEDBACK_LIMITS.body) return false;
  if (form.category === "other") {
    const other = (form.otherCategory ?? "").trim();
    if (other.length === 0 || other.length > FEEDBACK_LIMITS.otherCategory) return false;
  }
  return true;
}
