// Colour literals in a stylesheet: component stylesheets take their colours from the theme's
// tokens, so both themes follow one table. Comments and url(...) payloads (inline SVG) are
// not styling and are skipped.
const LITERAL = /:[^;{}]*(?:#[0-9a-fA-F]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\(|(?<![\w-])(?:white|black)(?![\w-]))/;

export function colourLiterals(css: string): { line: number; text: string }[] {
  const plain = css
    .replace(/\/\*[\s\S]*?\*\//g, (comment) => comment.replace(/[^\n]/g, " "))
    .replace(/url\((?:"[^"]*"|'[^']*'|[^)]*)\)/g, (url) => url.replace(/[^\n]/g, " "));
  return plain.split("\n").flatMap((text, i) => (LITERAL.test(text) ? [{ line: i + 1, text: text.trim() }] : []));
}
