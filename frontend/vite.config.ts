import { defineConfig } from "vite";

// The shell embeds exactly four files (entry page, one script, one stylesheet, the icon),
// so everything that could split the bundle or inline an asset is switched off.
export default defineConfig({
  publicDir: false,
  esbuild: { jsx: "automatic" },
  build: {
    outDir: process.env.PELVAR_FRONTEND_OUT_DIR || "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      // framer-motion marks its modules "use client" for server renderers; a page bundle has
      // no use for the directive, so its warning is only noise.
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: (asset) =>
          (asset.names ?? []).some((n) => n.endsWith(".css"))
            ? "assets/index-[hash].css"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
});
