import { invoke } from "../frame/bridge/bridge";
import "./shellCommands";

/** The platform's page language for an app locale: "en", "zh-Hant" or "zh-CN". */
export function webPageLanguage(locale: string): string {
  if (locale === "en-US") return "en";
  if (locale === "zh-TW") return "zh-Hant";
  return "zh-CN";
}

/** Opens the account's feedback (or, with `messages`, inbox) page in the browser. */
export function openSupportPage(locale: string, feedbackId?: string, messages = false): Promise<null> {
  return invoke("support_open_browser", { ...(feedbackId ? { feedbackId } : {}), messages, lang: webPageLanguage(locale) });
}
