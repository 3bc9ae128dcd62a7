export { HelpPopover } from "./HelpPopover";
export { NotificationPopover, type NotificationPopoverProps } from "./NotificationPopover";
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
