// The naming language as pure functions: grammar, checks, preview, catalogue and rule choice.
export {
  textTransformNames,
  paddingTransformNames,
  applyNamingTransform,
  padNumberText,
  frameIndexWidth,
  transformChoicesFor,
  trimSpace,
  type NamingTransformName,
  type TextTransformName,
  type PaddingTransformName,
} from "./transforms";
export {
  parseNamingToken,
  checkNamingBrackets,
  findNamingTokens,
  replaceNamingTokens,
  tokenKeyOf,
  isBlockKey,
  hasRuntimeOnlyTokens,
  type ParsedNamingToken,
  type NamingTokenError,
  type NamingBracketError,
  type NamingBracketCheck,
  type FoundToken,
} from "./tokens";
export {
  namingVariableCategories,
  namingVariableCatalogue,
  sheetSetNameVariables,
  isCatalogueId,
  publishTargetOf,
  variableFitsTarget,
  type NamingVariable,
  type NamingVariableCategory,
  type NamingCategoryId,
  type PublishTarget,
} from "./catalogue";
export { previewNamingExpression, type NamingPreviewOptions } from "./preview";
export {
  validateNamingExpression,
  namingPathFault,
  isKnownVariableToken,
  checkNamingVariables,
  scopeMismatchTokens,
  ruleVariableWarnings,
  type NamingValidationKey,
  type NamingVariableCheck,
  type RuleFormulas,
} from "./validation";
export {
  ruleSupportsOutputMode,
  rulesForOutputMode,
  pickNamingRule,
  builtInRuleText,
  builtInSaveIdentity,
  type ChoosableRule,
  type RuleText,
} from "./rules";
