// The front end's lint: the recommended rules of JavaScript, TypeScript and React hooks, and the layers
// of src/ — each folder imports only the folders below it:
//   core (IPC client, command map, pure helpers) <- stores <- components <- sdk <- layout <- pages <- routes
// Pages reach the back end through stores: outside core, stores and the module SDK nothing sends a
// command or subscribes to an event itself. Nothing imports a page but the route table. No import cycle,
// across folders or inside one. Formatting is Prettier's (`npm run format:check`), so no rule here speaks
// of it.
import js from "@eslint/js";
import prettier from "eslint-config-prettier";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import { readdirSync } from "node:fs";
import globals from "globals";
import tseslint from "typescript-eslint";

const SRC = "./src";
// Bottom first: a folder may import those before it, never those after it.
const LAYERS = ["core", "stores", "components", "sdk", "layout", "pages"];

const layerZones = LAYERS.slice(0, -1).map((layer, i) => ({
  target: `${SRC}/${layer}`,
  from: LAYERS.slice(i + 1).map((above) => `${SRC}/${above}`),
  message: `${layer}/ is below ${LAYERS.slice(i + 1).join(", ")}: it must not import them.`,
}));

// A page is a screen of its own: one page never imports another (what two share is a component).
const pages = readdirSync(`${SRC}/pages`, { withFileTypes: true }).filter((e) => e.isDirectory());
const pageZones = pages.map((page) => ({
  target: `${SRC}/pages/${page.name}`,
  from: `${SRC}/pages`,
  except: [`./${page.name}`],
  message: "A page imports no other page: move what they share to components/ or stores/.",
}));
const topPageZones = [
  {
    target: `${SRC}/pages/*.tsx`,
    from: pages.map((page) => `${SRC}/pages/${page.name}`),
    message: "A page imports no other page: move what they share to components/ or stores/.",
  },
];

const THROUGH_STORES = {
  group: ["**/core/ipc"],
  importNames: ["call", "listen"],
  message: "Commands and events go through a store (stores/): pages and components never call the back end.",
};

export default tseslint.config(
  { ignores: ["node_modules/", "dist/", "src/notices.json"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    languageOptions: { globals: globals.browser },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    files: ["tools/**/*.mjs", "vite.config.ts", "eslint.config.js"],
    languageOptions: { globals: globals.node },
  },
  // The browser tests run in node and hand functions to the page, which run there.
  { files: ["e2e/**/*.mjs"], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}", "src/**/*.bench.ts", "src/test/**"],
    plugins: { "import-x": importX },
    settings: {
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".json", ".css"] })],
      // The cycle rule follows only the files the plugin parses: without these it sees no TypeScript.
      "import-x/extensions": [".ts", ".tsx"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
    },
    rules: {
      "import-x/no-restricted-paths": ["error", { zones: [...layerZones, ...pageZones, ...topPageZones] }],
      // No two files import each other, even for a type: what two files share lives below both.
      "import-x/no-cycle": ["error", { includeTypes: true }],
    },
  },
  {
    files: ["src/core/**/*.ts"],
    ignores: ["src/**/*.test.ts", "src/**/*.bench.ts"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          paths: ["react", "react-dom", "zustand"].map((name) => ({
            name,
            message: "core/ holds no view and no state: hooks and stores live above it.",
          })),
        },
      ],
    },
  },
  {
    files: ["src/components/**/*.{ts,tsx}", "src/layout/**/*.{ts,tsx}", "src/pages/**/*.{ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}", "src/**/*.bench.ts"],
    rules: {
      "no-restricted-imports": ["error", { patterns: [THROUGH_STORES] }],
      // The import rule reads static imports only: a dynamic import of the IPC client would pass it.
      "no-restricted-syntax": [
        "error",
        { selector: "ImportExpression[source.value=/core\\/ipc$/]", message: THROUGH_STORES.message },
      ],
    },
  },
  prettier,
);
