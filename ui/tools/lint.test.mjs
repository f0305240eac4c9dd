// @vitest-environment node
// The lint's import-cycle rule over the real tree: a file of src/ given one more import must be refused
// when that import closes a loop, and left alone when it does not. The rule reads only the files its
// settings let it parse, and without them it passes everything in silence: this is what shows it works.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { describe, expect, test } from "vitest";

const UI = join(dirname(fileURLToPath(import.meta.url)), "..");
const eslint = new ESLint({ cwd: UI });

async function cycles(file, extra) {
  const path = join(UI, file);
  const text = `${extra}\n${readFileSync(path, "utf8")}`;
  const [result] = await eslint.lintText(text, { filePath: path });
  return result.messages.filter((m) => m.ruleId === "import-x/no-cycle").length;
}

describe("import cycles", () => {
  test.each([
    ["a file as it stands", "src/core/records.ts", "", false],
    ["a type import back up to the IPC client", "src/core/records.ts", 'import type { Unlisten } from "./ipc";', true],
    [
      "a store importing the store that imports it",
      "src/stores/project.ts",
      'import { watchDrops } from "./window";',
      true,
    ],
    ["an import of a file below that leads nowhere back", "src/stores/project.ts", 'import "../core/fold";', false],
  ])("%s: %s %s", async (_, file, extra, refused) => {
    expect((await cycles(file, extra)) > 0).toBe(refused);
  });
});
