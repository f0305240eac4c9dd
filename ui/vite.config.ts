// The page is embedded in the executable: file names carry a content hash so a changed file gets a new
// address, fonts stay files (the stylesheet names them by "/assets/" paths), and nothing inline reaches
// index.html, which runs under a policy without 'unsafe-inline' scripts.
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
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
