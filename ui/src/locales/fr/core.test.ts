// The French table against the list of keys the interface is written against.
import { describe, expect, test } from "vitest";
import core from "./core.json";
import { CODES, KEYS } from "./table";

function leaves(node: unknown, prefix = ""): Map<string, unknown> {
  const out = new Map<string, unknown>();
  if (typeof node !== "object" || node === null) {
    out.set(prefix, node);
    return out;
  }
  for (const [k, v] of Object.entries(node)) {
    for (const [path, leaf] of leaves(v, prefix ? `${prefix}.${k}` : k)) out.set(path, leaf);
  }
  return out;
}

const table = leaves(core);
const expected = [
  ...Object.entries(KEYS).flatMap(([ns, names]) => names.split(" ").map((n) => `${ns}.${n}`)),
  ...Object.entries(CODES).flatMap(([area, reasons]) =>
    reasons === "" ? [`codes.${area}`] : reasons.split(" ").map((r) => `codes.${area}.${r}`),
  ),
];

describe("French message table", () => {
  test("holds exactly the listed keys, every one a non-empty text", () => {
    expect([...table.keys()].sort()).toEqual([...expected].sort());
    for (const [key, value] of table) {
      expect(typeof value, key).toBe("string");
      expect((value as string).trim(), key).not.toBe("");
    }
  });

  test.each([
    ["app", 1],
    ["nav", 19],
    ["transport", 20],
    ["home", 32],
    ["projects", 31],
    ["library", 38],
    ["modules", 60],
    ["studio", 73],
    ["settings", 126],
    ["categories", 11],
    ["common", 4],
    ["jobs", 54],
    ["codes", 265],
    ["convert", 9],
    ["export", 54],
    ["project", 4],
    ["stems", 6],
    ["tempo", 13],
    ["music", 4],
    ["notices", 15],
    ["help", 9],
    ["drawer", 10],
    ["detail", 39],
  ])("%s holds %i texts", (ns, count) => {
    expect([...table.keys()].filter((k) => k.startsWith(`${ns}.`))).toHaveLength(count);
  });

  test("897 texts in all", () => expect(table.size).toBe(897));

  test.each([
    ["settings.systemDevice", "Celui du système"],
    ["codes.audio.deviceMissing", "La sortie choisie est introuvable : celle du système est utilisée."],
    ["settings.latencyDetail", "{{device}}, {{rate}}. Le système traite par blocs de {{buffer}} échantillons."],
    [
      "codes.audio.inputFailed",
      "Le micro ne s'ouvre pas ({{detail}}). Vérifiez qu'aucune autre application ne l'occupe et que le système autorise ZORVANE à l'utiliser.",
    ],
    ["codes.modules.unsupportedPlatform", "Ce module n'existe pas pour Linux 64 bits."],
    [
      "settings.defaultDirsHint",
      "Documents/ZORVANE/Projets et Documents/ZORVANE/Exports. Ils sont créés s'ils n'existent pas.",
    ],
  ])("the Linux text of %s", (key, text) => expect(table.get(key)).toBe(text));

  test("no text names Windows or a backslash path, and every placeholder is well formed", () => {
    for (const [key, value] of table) {
      const text = value as string;
      expect(text, key).not.toMatch(/Windows|\\/);
      const opened = text.split("{{").length - 1;
      const closed = text.split("}}").length - 1;
      expect([opened, closed], key).toEqual([opened, opened]);
      for (const m of text.matchAll(/\{\{([^}]*)\}\}/g)) expect(m[1], key).toMatch(/^\w+$/);
    }
  });

  test("the English tagline is the package's, in one text only; the page shows it in French", () => {
    const tagline = (table.get("app.tagline") as string).replace(/\.$/, "").toLowerCase();
    const same = [...table].filter(([, v]) => (v as string).replace(/\.$/, "").toLowerCase() === tagline);
    expect(same.map(([k]) => k)).toEqual(["app.tagline"]);
    expect(table.get("settings.versionHint")).toBe("Un studio audio modulaire pour les musiciens.");
  });

  test("note names: twelve each, from C upwards", () => {
    expect((table.get("music.notes") as string).split("|")).toHaveLength(12);
    expect((table.get("music.notesMinor") as string).split("|")[8]).toBe("Sol♯");
  });
});
