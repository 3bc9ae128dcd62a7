// A lint rule of the house: every comment that turns a rule off says why, after " -- ", so a
// reader can tell a judged exception from a silenced finding.
const DIRECTIVE = /^\s*eslint-disable(?:-next-line|-line)?(?:\s|$)/;

export const disableNeedsReason = {
  meta: {
    type: "problem",
    docs: { description: "require a reason after -- on every eslint-disable comment" },
    schema: [],
    messages: { missing: "Say why the rule is off: add ' -- <reason>' to this eslint-disable comment." },
  },
  create(context) {
    return {
      Program() {
        for (const comment of context.sourceCode.getAllComments()) {
          if (!DIRECTIVE.test(comment.value)) continue;
          const reason = comment.value.split(/\s--\s/).slice(1).join(" -- ").trim();
          if (reason === "") context.report({ loc: comment.loc, messageId: "missing" });
        }
      },
    };
  },
};

export default { rules: { "disable-needs-reason": disableNeedsReason } };
