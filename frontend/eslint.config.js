import js from "@eslint/js";
import { createTypeScriptImportResolver } from "eslint-import-resolver-typescript";
import importX from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig, globalIgnores } from "eslint/config";
import globals from "globals";
import tseslint from "typescript-eslint";

import house from "./test/lint/disableReason.js";

// The structure checks of the front end: the hook rules React relies on, and one direction of
// imports (a cycle means importing one function loads half the application, and it works only
// as long as no module's top-level code reads a later module of the cycle).
export default defineConfig([
  // The fixtures break the rules on purpose; the lint test reads them one by one.
  globalIgnores(["node_modules/", "dist/", "test/lint/fixtures/"]),
  {
    linterOptions: {
      // A disable comment that silences nothing would hide the next real finding on its line.
      reportUnusedDisableDirectives: "error",
    },
  },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx,js}"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.browser, ...globals.node },
    },
    plugins: { "react-hooks": reactHooks, "import-x": importX, house },
    settings: {
      // The import graph is read from the TypeScript sources; by default only .js files are parsed.
      "import-x/extensions": [".ts", ".tsx", ".js"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [createTypeScriptImportResolver({ project: "tsconfig.json" })],
    },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // Type-only imports are erased by the compiler and cannot close a cycle.
      "import-x/no-cycle": ["error", { ignoreExternal: true }],
      "house/disable-needs-reason": "error",
      // A leading underscore names a parameter a signature needs but the body does not read.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none" }],
    },
  },
  {
    // The main window's record is rebuilt on every change of any slice: a ref written while it
    // renders would keep the values of a render React later throws away. The sheet-set sources
    // and the virtual sheet-set editor, which run long requests against that record, keep to
    // it as well.
    files: [
      "workspace/mainWindow/**/*.{ts,tsx}",
      "workspace/sheetSets/sources/**",
      "workspace/sheetSets/virtual/**",
      "workspace/sheetSets/useSheetSetSources.ts",
      "test/lint/fixtures/**",
    ],
    rules: { "react-hooks/refs": "error" },
  },
  {
    // Fakes and fixtures stand in for loosely typed outside objects (the page, the bridge, replies).
    files: ["test/**", "browser-tests/**", "**/*.test.{ts,tsx}"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
]);
