import { describe, expect, it } from "vitest";

import { isValidFeedbackForm, type FeedbackForm } from "./feedbackForm";

const good: FeedbackForm = { category: "bug", contactEmail: "alice@example.test", title: "Export fails", body: "It stops." };
const emoji = (n: number) => "😀".repeat(n);

// The form counts UTF-16 units (as maxLength does); the shell counts code points, so an
// emoji title the form refuses at 81 would still fit the shell's 160.
describe("isValidFeedbackForm", () => {
  it.each<[string, Partial<FeedbackForm>, boolean]>([
    ["the good form", {}, true],
    ["80 emoji: 160 UTF-16 units", { title: emoji(80) }, true],
    ["81 emoji: 162 UTF-16 units", { title: emoji(81) }, false],
    ["160 Chinese characters", { title: "图".repeat(160) }, true],
    ["161 characters", { title: "t".repeat(161) }, false],
    ["160 characters with blanks around", { title: `  ${"t".repeat(160)}  ` }, true],
    ["a blank title", { title: "   " }, false],
    ["details of 20,000", { body: "b".repeat(20_000) }, true],
    ["details of 20,001", { body: "b".repeat(20_001) }, false],
    ["details of 10,000 emoji", { body: emoji(10_000) }, true],
    ["details of 10,001 emoji", { body: emoji(10_001) }, false],
    ["e-mail without a dot after @", { contactEmail: "alice@example" }, false],
    ["e-mail with a blank inside", { contactEmail: "ali ce@example.test" }, false],
    ["e-mail of 254", { contactEmail: "a".repeat(246) + "@ex.test" }, true],
    ["e-mail of 255", { contactEmail: "a".repeat(247) + "@ex.test" }, false],
    ["an unknown category", { category: "praise" }, false],
    ["other without its category", { category: "other" }, false],
    ["other with blanks", { category: "other", otherCategory: "  " }, false],
    ["other of 100", { category: "other", otherCategory: "o".repeat(100) }, true],
    ["other of 101", { category: "other", otherCategory: "o".repeat(101) }, false],
    ["bug with a long other category", { otherCategory: "o".repeat(500) }, true],
  ])("%s", (_what, change, valid) => {
    expect(isValidFeedbackForm({ ...good, ...change })).toBe(valid);
  });
});
