// The drawer's search over 10,000 files (goal: under 25 ms a query), beside what it replaces: folding
// every file and sorting again at each keystroke, and a comparison through localeCompare.
import { bench, describe } from "vitest";
import { libraryFile } from "../test/records";
import { fold } from "../core/fold";
import { displayTitle, filterAndSort, type LibraryFile } from "./library";

const WORDS = ["Été", "amour", "Beatles", "nuit", "Zèbre", "chanson", "Océan", "rêve", "danse", "Ça"];
const ARTISTS = ["Joe Dassin", "Édith Piaf", "The Beatles", null, "Zaz", "Stromae", ""];

function library(count: number): LibraryFile[] {
  return Array.from({ length: count }, (_, i) =>
    libraryFile(i + 1, {
      title: `${WORDS[i % 10]} ${WORDS[(i * 7) % 10]} ${(i * 7919) % count}`,
      artist: ARTISTS[i % ARTISTS.length],
      album: `Album ${i % 97}`,
      tags: i % 3 === 0 ? ["répétition"] : [],
      durationMs: 60_000 + ((i * 104729) % 300_000),
      addedAt: 1_700_000_000_000 + ((i * 31) % 5000),
    }),
  );
}

const files = library(10_000);
const collator = new Intl.Collator("fr", { numeric: true, sensitivity: "base" });
// Warm the per-list sort and the folded texts, as the drawer's first render does.
filterAndSort(files, "", "title");
let round = 0;
const queries = ["ete", "beat nuit", "ca reve", "zebre 12", "repetition album 4"];

describe("filterAndSort over 10,000 files", () => {
  bench("a query over the sorted list (title)", () => {
    filterAndSort(files, queries[round++ % queries.length], "title");
  });

  bench("a new list: sort and fold again (title)", () => {
    filterAndSort([...files], queries[round++ % queries.length], "title");
  });

  bench("reference: fold every file and sort at each query", () => {
    const words = fold(queries[round++ % queries.length])
      .split(/\s+/)
      .filter(Boolean);
    files
      .filter((f) => {
        const text = fold([f.title, f.name, f.artist, f.album, f.genre, f.format, ...f.tags].filter(Boolean).join(" "));
        return words.every((w) => text.includes(w));
      })
      .sort((a, b) => collator.compare(displayTitle(a), displayTitle(b)));
  });

  bench(
    "reference: the same sort through localeCompare",
    () => {
      [...files].sort((a, b) =>
        displayTitle(a).localeCompare(displayTitle(b), "fr", { numeric: true, sensitivity: "base" }),
      );
    },
    { iterations: 3, time: 0 },
  );
});

// The add-tracks dialog over 20,000 files (goal: under 50 ms a keystroke): the list is sorted once and its
// texts are folded ahead of the first keystroke, so a keystroke only filters. The fold itself, which a
// first search of a cold list would pay, is measured beside it: plain ASCII titles skip the decomposition.
const large = library(20_000);
filterAndSort(large, "", "added");
let cold = library(20_000);
const ascii = large.map((f) => `Prise ${f.id} prise-${f.id}.wav Groupe ${f.id % 50} WAV`);

describe("add tracks over 20,000 files", () => {
  bench("a keystroke over the warmed list (added)", () => {
    filterAndSort(large, queries[round++ % queries.length], "added");
  });

  bench(
    "the first keystroke over a cold list (sort and fold)",
    () => {
      filterAndSort(cold, "ete", "added");
    },
    { setup: () => void (cold = library(20_000)), iterations: 5, time: 0 },
  );

  bench("folding 20,000 plain ASCII texts", () => {
    for (const text of ascii) fold(text);
  });
});
