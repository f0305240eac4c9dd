import { describe, expect, test } from "vitest";
import { i18n, pluralKey, translate } from "../i18n";
import { installShell } from "../test/fakeShell";
import type { Settings } from "./records";
import { toAppError } from "./appError";
import { call } from "./ipc";
import { tMessage } from "./messages";

const UNKNOWN = (detail: string) => `Erreur inattendue (${detail}).`;

describe("tMessage", () => {
  test.each([
    ["cache.trimmed", { count: "0" }, "Rien à supprimer."],
    ["cache.trimmed", { count: "1", bytes: "1572864" }, "1 fichier supprimé, 1,5 Mo libérés."],
    ["cache.trimmed", { count: "3", bytes: "1572864" }, "3 fichiers supprimés, 1,5 Mo libérés."],
    // Counts print with their digits grouped, as French writes them.
    ["cache.trimmed", { count: "12345", bytes: "0" }, "12\u202f345 fichiers supprimés, 0 o libérés."],
    [
      "export.done",
      { path: "C:/mix.wav", duration: "125.4", peakDb: "-3.5" },
      "Fichier enregistré : C:/mix.wav (durée 2:05, crête à \u22123,5 dB).",
    ],
    [
      "master.measured",
      { lufs: "-14.2", truePeak: "-1.0", gainDb: "2" },
      "Sonie intégrée -14.2 LUFS, crête vraie -1.0 dBTP, gain avant limiteur +2,0 dB.",
    ],
    // Only plural forms in the table, and no count: the unknown text names the code.
    ["library.imported", {}, UNKNOWN("library.imported")],
    ["library.imported", { count: "2" }, "2 morceaux importés."],
    ["nope.missing", { detail: "x" }, UNKNOWN("nope.missing")],
    ["jobs", {}, UNKNOWN("jobs")],
    ["unknown", { detail: "boom" }, UNKNOWN("boom")],
    // An absent parameter leaves its placeholder empty.
    ["project.notFound", {}, "Projet introuvable : "],
    ["project.notFound", { path: undefined }, "Projet introuvable : "],
    ["jobs.notFound", { id: "7" }, "Traitement introuvable."],
  ])("%s %j", (code, params, text) => expect(tMessage({ code, params })).toBe(text));
});

describe("plural choice", () => {
  // cache.trimmed has _zero; library.imported has only _one and _other.
  test.each([
    ["codes.cache.trimmed", 0, "codes.cache.trimmed_zero"],
    ["codes.library.imported", 0, "codes.library.imported_one"],
    ["codes.library.imported", 1, "codes.library.imported_one"],
    ["codes.library.imported", 3, "codes.library.imported_other"],
    // French puts exact millions in "many", which the table never has: the bare key, then _other.
    ["codes.library.imported", 1_000_000, "codes.library.imported_other"],
    ["codes.library.imported", 2_000_001, "codes.library.imported_other"],
    ["studio.trackCount", 0, "studio.trackCount_zero"],
    ["studio.trackCount", 1_000_000, "studio.trackCount_other"],
    ["codes.project.notOpen", 2, "codes.project.notOpen"],
    ["codes.nothing", 2, undefined],
  ])("%s with %d → %s", (key, count, chosen) => expect(pluralKey(key, count)).toBe(chosen));

  test("view texts", () => {
    expect(translate("studio.trackCount", { count: 0 })).toBe("Aucune piste");
    expect(translate("studio.trackCount", { count: 1 })).toBe("1 piste");
    expect(translate("studio.trackCount", { count: 1_000_000 })).toBe("1\u202f000\u202f000 pistes");
    expect(translate("library.count", { count: 20_000 })).toBe("20\u202f000 morceaux");
    expect(translate("jobs.kind.karaoke.render", undefined, "karaoke.render")).toBe("karaoke.render");
    expect(translate("jobs.kind", undefined)).toBe("jobs.kind");
    expect(translate("nav.closeTab", { name: undefined })).toBe("Fermer ");
    expect(i18n.language).toBe("fr");
  });
});

describe("toAppError", () => {
  const domError = new DOMException("The operation was aborted.", "AbortError");
  test.each([
    ["an AppError", { code: "jobs.notFound", params: { id: "4" } }, { code: "jobs.notFound", params: { id: "4" } }],
    ["an AppError without params", { code: "project.notOpen" }, { code: "project.notOpen", params: {} }],
    ["non-text params", { code: "x.y", params: { a: "1", b: 2, c: null } }, { code: "x.y", params: { a: "1" } }],
    ["a text", "Command nope not found", { code: "unknown", params: { detail: "Command nope not found" } }],
    ["an Error", new TypeError("failed to fetch"), { code: "unknown", params: { detail: "failed to fetch" } }],
    // A DOMException's code is a number: not an AppError.
    ["a DOMException", domError, { code: "unknown", params: { detail: "The operation was aborted." } }],
    ["null", null, { code: "unknown", params: { detail: "null" } }],
    ["a number", 42, { code: "unknown", params: { detail: "42" } }],
    ["an object without code", { reason: "x" }, { code: "unknown", params: { detail: '{"reason":"x"}' } }],
  ])("%s", (_, value, expected) => expect(toAppError(value)).toEqual(expected));

  test("every one of them prints through tMessage", () => {
    expect(tMessage(toAppError(domError))).toBe(UNKNOWN("The operation was aborted."));
  });
});

describe("call", () => {
  test("rejections reach the caller as AppErrors; results pass unchanged", async () => {
    installShell({
      app_version: () => "1.0.0",
      settings_update: () => {
        throw { code: "settings.invalidScale", params: { value: "3" } };
      },
    });
    await expect(call("app_version")).resolves.toBe("1.0.0");
    await expect(call("settings_update", { settings: {} as Settings })).rejects.toEqual({
      code: "settings.invalidScale",
      params: { value: "3" },
    });
    // @ts-expect-error a name outside the map does not compile; at run time the shell refuses it
    await expect(call("nope")).rejects.toEqual({ code: "unknown", params: { detail: "Command nope not found" } });
  });

  test("outside the shell a call fails as unknown", async () => {
    await expect(call("app_version")).rejects.toMatchObject({ code: "unknown" });
  });
});
