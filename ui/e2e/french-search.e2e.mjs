// Searching as a French keyboard types, on the real back end: "oe" and "ae" find the ligatures œ and æ,
// and "ete" finds "Été", in the library drawer and in the studio's "Ajouter des pistes" alike.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, openPage, PATIENCE, sineWav, startApp, until } from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-search-"));
const NAMES = ["Chœur des anges.wav", "Ex æquo.wav", "Été indien.wav", "Basse.wav"];
for (const [i, name] of NAMES.entries()) writeFileSync(join(fixtures, name), sineWav(1, 220 + 110 * i));

// Query typed, the one file it must find (the others stay out).
const CASES = [
  ["choeur", "Chœur des anges.wav"],
  ["CHOEUR anges", "Chœur des anges.wav"],
  ["chœur", "Chœur des anges.wav"],
  ["ex aequo", "Ex æquo.wav"],
  ["ete", "Été indien.wav"],
];

describe("searching with the French keyboard", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors;
  before(async () => {
    app = await startApp();
    await app.call("library_import", { paths: NAMES.map((n) => join(fixtures, n)) });
    await until(async () => (await app.call("library_list")).ok?.length === NAMES.length, "the files imported");
    await app.call("project_create", { name: "Chorale" });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/studio" }));
    await page.getByText("Ce projet n'a pas encore de piste.").waitFor();
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("the library drawer finds the ligature and the accent from the letters typed", async () => {
    await page.getByRole("button", { name: "Bibliothèque" }).click();
    const drawer = page.getByRole("complementary", { name: "Bibliothèque" });
    await drawer.getByText("4 morceaux").waitFor();
    const search = drawer.getByRole("searchbox", { name: "Rechercher un titre, un artiste, un album" });
    for (const [query, found] of CASES) {
      await search.fill(query);
      await until(async () => {
        const titles = await drawer.locator(".lib-row__title").allTextContents();
        return titles.length === 1 && titles[0].startsWith(found.replace(/\.wav$/, ""));
      }, `"${query}" finding only ${found} in the drawer`);
    }
    await search.fill("");
    await page.getByRole("button", { name: "Fermer la bibliothèque" }).click();
  });

  it("Ajouter des pistes finds them the same way", async () => {
    await page.locator(".studio__toolbar").getByRole("button", { name: "Ajouter des pistes" }).click();
    const dialog = page.getByRole("dialog", { name: "Ajouter des pistes" });
    const search = dialog.getByRole("searchbox");
    for (const [query, found] of CASES) {
      await search.fill(query);
      await until(async () => {
        const rows = await dialog.getByRole("checkbox").allTextContents();
        return rows.length === 1 && rows[0].includes(found.replace(/\.wav$/, ""));
      }, `"${query}" finding only ${found} in Ajouter des pistes`);
    }
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });
});
