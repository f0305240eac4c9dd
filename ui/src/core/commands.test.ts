import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, test } from "vitest";
import { commands } from "./commands";
import { call } from "./ipc";
import type { LibraryFile } from "./records";

// The back end's vocabulary is its command table; the shell's own commands are the grants of its access
// table. Both are read from their sources, so a command renamed or dropped there fails here.
function source(path: string): string {
  return readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "../../..", path), "utf8");
}

function tableNames(): Set<string> {
  const table = source("app/src/commands/command_table.cpp");
  return new Set([...table.matchAll(/\{\s*\.name = "([^"]+)"/g)].map((m) => m[1]));
}

function shellNames(): Set<string> {
  const grants = source("app/src/shell/access_table.cpp");
  return new Set([...grants.matchAll(/\{"(plugin:[^"]+)", true, "main"\}/g)].map((m) => m[1]));
}

describe("command map", () => {
  test("every name is a command of the back end or a grant of the shell", () => {
    const backend = tableNames();
    const shell = shellNames();
    const unknown = Object.keys(commands).filter((name) =>
      name.startsWith("plugin:") ? !shell.has(name) : !backend.has(name),
    );
    expect(unknown).toEqual([]);
  });

  test.each([
    ["a back-end command", "library_list", true],
    ["a shell grant", "plugin:dialog|open", true],
    ["a misspelt name", "library_lists", false],
    ["a name of another case", "Library_list", false],
  ])("%s is found only when the tables hold it: %s", (_, name, found) => {
    expect(tableNames().has(name) || shellNames().has(name)).toBe(found);
  });
});

// Checked by the type check (tsc runs over the tests): each line below must fail to compile, or the
// directive above it is itself an error. Never run.
export async function wrongCalls(): Promise<void> {
  // @ts-expect-error a misspelt name
  await call("library_lists");
  // @ts-expect-error an argument of the wrong type
  await call("job_log", { id: "3" });
  // @ts-expect-error an argument of another name
  await call("job_log", { job: 3 });
  // @ts-expect-error a missing argument
  await call("project_open");
  // @ts-expect-error an argument to a command that takes none
  await call("player_play", { id: 1 });
  // @ts-expect-error an answer read as what it is not
  const files: LibraryFile[] = await call("jobs_list");
  void files;
}
