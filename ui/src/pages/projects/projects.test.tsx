import { describe, expect, test } from "vitest";
import type { ProjectSummary } from "../../stores/project";
import { shownProjects, whenText } from "./Projects";

function summary(name: string, patch: Partial<ProjectSummary> = {}): ProjectSummary {
  return {
    path: `/p/${name}`,
    name,
    createdAt: 0,
    openedAt: null,
    modifiedAt: null,
    trackCount: 0,
    durationMs: 0,
    open: false,
    error: null,
    ...patch,
  };
}

describe("projects page", () => {
  const list = [summary("Été indien"), summary("Maquette"), summary("ÉTÉ 85")];
  test.each([
    ["   ", ["Été indien", "Maquette", "ÉTÉ 85"]],
    [" été ", ["Été indien", "ÉTÉ 85"]],
    ["quet", ["Maquette"]],
    ["zz", []],
  ])("search %j keeps the list's order", (query, expected) => {
    expect(shownProjects(list, query, "fr").map((p) => p.name)).toEqual(expected);
  });

  test.each([
    ["saved seconds ago", { modifiedAt: 1_000_000 - 5_000 }, "à l'instant"],
    ["a day old", { modifiedAt: 1_000_000 - 86_400_000 }, "hier"],
    ["never modified: its creation", { createdAt: 1_000_000 - 2 * 86_400_000 }, "avant-hier"],
  ])("when: %s", (_, patch, expected) => {
    expect(whenText(summary("x", patch), "à l'instant", "fr", 1_000_000)).toBe(expected);
  });
});
