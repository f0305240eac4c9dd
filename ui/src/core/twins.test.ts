import { describe, expect, test } from "vitest";
import { twinFolders } from "./twins";

const P = "/home/ana/Documents/ZORVANE/Projets";

describe("what tells twin projects apart", () => {
  test.each([
    [
      "different names: nothing to tell",
      [
        ["Maquette", `${P}/Maquette.zorvane`],
        ["Démo", `${P}/Démo.zorvane`],
      ],
      {},
    ],
    [
      "an imported archive beside its original: the folder names",
      [
        ["Maquette", `${P}/Maquette.zorvane`],
        ["Démo", `${P}/Démo.zorvane`],
        ["Maquette", `${P}/Maquette (2).zorvane`],
      ],
      { [`${P}/Maquette.zorvane`]: "Maquette.zorvane", [`${P}/Maquette (2).zorvane`]: "Maquette (2).zorvane" },
    ],
    [
      "names that differ only in case, accents or spaces around are twins too",
      [
        ["Été", `${P}/Été.zorvane`],
        [" ete ", `${P}/ete.zorvane`],
      ],
      { [`${P}/Été.zorvane`]: "Été.zorvane", [`${P}/ete.zorvane`]: "ete.zorvane" },
    ],
    [
      "same folder name in two places: as many parent folders as it takes",
      [
        ["Maquette", `${P}/Maquette.zorvane`],
        ["Maquette", "/media/clé/Projets/Maquette.zorvane"],
        ["Maquette", `${P}/Maquette (2).zorvane`],
      ],
      {
        [`${P}/Maquette.zorvane`]: "ZORVANE/Projets/Maquette.zorvane",
        ["/media/clé/Projets/Maquette.zorvane"]: "clé/Projets/Maquette.zorvane",
        [`${P}/Maquette (2).zorvane`]: "Maquette (2).zorvane",
      },
    ],
    [
      "a folder that ends another's path is shown whole",
      [
        ["Maquette", "/Maquette.zorvane"],
        ["Maquette", "/x/Maquette.zorvane/"],
      ],
      { "/Maquette.zorvane": "Maquette.zorvane", "/x/Maquette.zorvane/": "x/Maquette.zorvane" },
    ],
  ])("%s", (_, entries, expected) => {
    const got = twinFolders(entries.map(([name, path]) => ({ name, path })));
    expect(Object.fromEntries(got)).toEqual(expected);
  });
});
