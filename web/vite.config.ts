import react from "@vitejs/plugin-react";
import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// The page is built for the webview of Qt WebEngine 6.4 (Chrome 102) and served by the
// program from its own origin. The build gives exactly four files: index.html, the main
// module assets/index-<hash>.js, the lazily loaded assets/app-<hash>.js and the style sheet
// assets/index-<hash>.css. The mascot picture is not part of it: the program serves it as
// /images/pico-kun.png from its own build.
//
// TAPSMITH_PAGE_DIR moves the output away from dist/, so that each CMake build tree builds
// and embeds a page of its own.
// Test limits catch hangs: each case may take 10 s on an idle machine, times
// TAPSMITH_TEST_TIMEOUT_SCALE (which ctest sets from the CMake setting of that name).
const timeoutScale = Number(process.env.TAPSMITH_TEST_TIMEOUT_SCALE) || 1;
// One worker for each four processors: the page's tests run beside the rest of ctest, and on a
// crowded machine many workers starting at once miss Vitest's own start limit.
const testWorkers = Math.max(1, Math.floor(availableParallelism() / 4));

export default defineConfig({
  base: "/",
  publicDir: false,
  plugins: [react()],
  // Development builds of the program load the page from here instead of the embedded
  // files.
  server: { port: 1452, strictPort: true },
  build: {
    target: "chrome102",
    outDir: process.env.TAPSMITH_PAGE_DIR || "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // Nothing is inlined into the page's scripts or style sheet as a data URL.
    assetsInlineLimit: 0,
    // Chrome 102 has module preloading of its own.
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.mjs"],
    restoreMocks: true,
    unstubGlobals: true,
    setupFiles: ["src/test/setup.ts"],
    maxWorkers: testWorkers,
    testTimeout: 10000 * timeoutScale,
    hookTimeout: 10000 * timeoutScale,
  },
});
