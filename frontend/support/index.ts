// The support area's engine surface: the feedback form, inbox records and error keys. Its
// components are in ui.ts.
export type { NotificationPopoverProps } from "./NotificationPopover";
export { FEEDBACK_CATEGORIES, FEEDBACK_LIMITS, isValidFeedbackForm, type FeedbackForm } from "./feedbackForm";
export { supportErrorKey, type SupportErrorKey } from "./supportErrors";
export {
  EMPTY_INBOX,
  markedAllRead,
  markedRead,
  notificationText,
  parsePlatformTime,
  type InboxItem,
  type InboxPage,
} from "./notifications";
