import { Fragment, type ReactElement } from "react";

import { findNamingTokens } from "../engine/tokens";
import { isKnownVariableToken } from "../engine/validation";
import type { NamingVariable } from "../engine/catalogue";
import styles from "./NamingRulesLibraryPage.module.css";

/** A formula with the tokens of known variables tinted; other bracketed text stays plain. */
export function FormulaText({ formula, variables }: { formula: string; variables: readonly NamingVariable[] }) {
  const parts: ReactElement[] = [];
  let at = 0;
  for (const token of findNamingTokens(formula)) {
    if (!isKnownVariableToken(token.content, variables)) continue;
    if (token.index > at) parts.push(<Fragment key={`t${at}`}>{formula.slice(at, token.index)}</Fragment>);
    parts.push(
      <span key={`v${token.index}`} className={styles.token} data-token="">
        {token.text}
      </span>,
    );
    at = token.index + token.text.length;
  }
  if (at < formula.length) parts.push(<Fragment key={`t${at}`}>{formula.slice(at)}</Fragment>);
  return <>{parts}</>;
}
