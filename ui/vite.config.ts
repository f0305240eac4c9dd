// The page is embedded in the executable: file names carry a content hash so a changed file gets a new
// address, fonts stay files (the stylesheet names them by "/assets/" paths), and nothing inline reaches
// index.html, which runs under a policy without 'unsafe-inline' scripts.
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The two faces the first page sets its French text in, fetched with the bundle rather than once the first
// layout finds them: that layout, and the first paint, then need no fallback font and no second pass.
const FIRST_FONTS = ["onest-latin-wght-normal", "bricolage-grotesque-latin-wght-normal"];

function preloadFirstFonts(): Plugin {
  return {
    name: "zorvane-preload-first-fonts",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {});
        return FIRST_FONTS.map((name) => {
          const file = files.find((f) => f.startsWith(`assets/${name}-`) && f.endsWith(".woff2"));
          if (file === undefined) throw new Error(`no font file ${name} in the build to preload`);
          return {
            tag: "link",
            attrs: { rel: "preload", href: `/${file}`, as: "font", type: "font/woff2", crossorigin: "" },
            injectTo: "head" as const,
          };
        });
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), preloadFirstFonts()],
  base: "/",
  build: {
    target: "es2022",
    sourcemap: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // The bundle holds the whole interface and the notices chunk every licence text: both are large by design.
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  esbuild: { target: "es2022" },
  // The development server of the build settings: loopback only.
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "tools/**/*.test.mjs"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // A loaded two-core machine compiles and starts slowly: bounds are generous, never a measure.
    testTimeout: 60_000,
  },
});
