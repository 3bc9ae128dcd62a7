// A page goes by one name wherever the UI names it: its sidebar entry, its own heading, its
// card on the home page, the quick-actions dock and the command bar.
import { describe, expect, it } from "vitest";

import { localText } from "../messages/local";
import { messageRegistry } from "../messages/registry";
import { lookupText } from "../messages/translate";
import { commandTexts, dockTexts } from "../quick/texts";

const LOCALES = [
  { locale: "en-US", short: "en" },
  { locale: "zh-CN", short: "zh" },
  { locale: "zh-TW", short: "zht" },
] as const;

describe("page names", () => {
  it.each(LOCALES)("the history page has one name in $locale", ({ locale, short }) => {
    const names = {
      sidebar: lookupText(messageRegistry[locale].common, "hintHistory"),
      heading: lookupText(messageRegistry[locale].common, "publishHistory.title"),
      legacyHeading: lookupText(messageRegistry[locale].common, "historyTitle"),
      homeCard: lookupText(messageRegistry[locale].common, "clientConsole.routes.history.title"),
      dock: localText(dockTexts, "history", short),
      commandBar: localText(commandTexts, "historyTitle", short),
    };
    expect(new Set(Object.values(names)), JSON.stringify(names)).toHaveLength(1);
  });
});
