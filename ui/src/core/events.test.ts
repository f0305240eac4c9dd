import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, test } from "vitest";
import { subscribe } from "../sdk/events";
import { events } from "./events";
import { listen } from "./ipc";
import type { PlayerState } from "./records";

// The back end's events are the names its sources hand to an emitter: a change notifier built for an
// area, `emit_event`, or an `emit` of the application or the shell. Read from the sources, so an event
// renamed, dropped or added there fails here until the map says the same.
const APP = resolve(dirname(fileURLToPath(import.meta.url)), "../../../app/src");
const EMITTED = /\b(?:ChangeNotifier|emit_event|emit)\s*\(\s*(?:\w+\s*,\s*)?"([a-z]+:[A-Za-z]+)"/g;

function emittedIn(text: string): string[] {
  const code = text
    .split("\n")
    .filter((line) => !line.trimStart().startsWith("//"))
    .join("\n");
  return [...code.matchAll(EMITTED)].map((m) => m[1]);
}

function backendEvents(): Set<string> {
  const sources = (readdirSync(APP, { recursive: true }) as string[]).filter(
    (path) => /\.(h|cpp)$/.test(path) && !/(^|\/)(tests|testing)\//.test(path),
  );
  return new Set(sources.flatMap((path) => emittedIn(readFileSync(join(APP, path), "utf8"))));
}

describe("event map", () => {
  test("its names are exactly the events the back end emits", () => {
    expect(Object.keys(events).sort()).toEqual([...backendEvents()].sort());
  });

  test.each([
    ["an area's notifier", 'ChangeNotifier("library:changed", emit)', ["library:changed"]],
    ["the guarded emit", 'emit_event(emit_, "mic:frame", json_write(f));', ["mic:frame"]],
    [
      "the application's emit",
      'app->emit("jobs:update", text); app.emit("project:state", v);',
      ["jobs:update", "project:state"],
    ],
    ["the shell's emit", 'hub_.emit("window:dragLeave", "null");', ["window:dragLeave"]],
    ["a comment", '// emit("loops:changed") on every way out', []],
    ["a name in a log line", 'kLog.info("jobs:update dropped");', []],
    ["a name that is no emit's", 'const std::string e = "repair:changed";', []],
  ])("%s: %s", (_, text, found) => {
    expect(emittedIn(text)).toEqual(found);
  });
});

// Checked by the type check (tsc runs over the tests): each line below must fail to compile, or the
// directive above it is itself an error. Never run.
export async function wrongListens(): Promise<void> {
  // @ts-expect-error a misspelt name
  await listen("library:change", () => undefined);
  // @ts-expect-error a name of another case
  await listen("Jobs:update", () => undefined);
  // @ts-expect-error a handler for another payload
  await listen("jobs:update", (state: PlayerState) => void state);
  // @ts-expect-error a field the payload does not have
  await listen("mic:frame", (frame) => void frame.paths);
  // @ts-expect-error a change event carries no payload
  await listen("library:changed", (payload) => void payload.id);
  // @ts-expect-error a module subscribes to events of the map only
  subscribe("library:modified", () => undefined, false);
}
