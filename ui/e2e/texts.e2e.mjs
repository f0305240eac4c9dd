// What the texts say, checked against the real program: each module page of the guide says the module is
// planned in the phase the catalogue gives and lists no steps to follow; the guide's export section says
// what the export dialog exports; one word for a missing file; the licences search finds a package by the
// project it comes from.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { closeAll, eventually, launchBrowser, openPage, PATIENCE, startApp } from "./harness.mjs";

describe("the guide and the texts tell the truth", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors;
  const article = () => page.locator("article");
  const show = async (path, title) => {
    await page.evaluate((h) => (location.hash = h), `#/aide/${path}`);
    await page.getByRole("heading", { name: title, level: 1 }).waitFor();
  };

  before(async () => {
    app = await startApp();
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/aide" }));
  });
  after(() => closeAll(browser, app));

  it("every module the catalogue announces is described as planned, in its phase, without steps", async () => {
    const planned = (await app.call("modules_list")).ok.modules.filter((m) => m.status === "planned");
    assert.ok(planned.length > 0);
    for (const m of planned) {
      await show(`modules/${m.id}`, m.name.fr);
      const text = await article().textContent();
      assert.ok(text.includes(`${m.name.fr} n'est pas encore publié : il est prévu en phase ${m.plannedPhase}`), m.id);
      assert.equal(await article().locator("ol").count(), 0, `${m.id} lists steps`);
      assert.doesNotMatch(text, /Installez-le|Lancez|Choisissez/, m.id);
    }
    assert.deepEqual(errors, []);
  });

  it("the export section says the dialog exports the mix, and a missing file has one name", async () => {
    await show("projets-et-studio", "Projets et Studio");
    const text = await article().textContent();
    assert.match(text, /mixe les pistes audibles du projet dans un seul fichier/);
    assert.doesNotMatch(text, /chaque piste séparément/);
    await show("bibliotheque", "Bibliothèque");
    const library = await article().textContent();
    assert.match(library, /Introuvable/);
    assert.doesNotMatch(library, /Manquant/);
    assert.match(library, /Déjà dans la bibliothèque/);
  });

  it("the licences search finds the libraries FFmpeg's name covers", async () => {
    await page.evaluate(() => (location.hash = "#/parametres/licences"));
    const search = page.getByRole("searchbox", { name: "Rechercher un composant ou une licence" });
    await search.fill("ffmpeg");
    const names = page.locator(".notice__name");
    await names.first().waitFor();
    // The whole list is there before the search applies: wait for the filtered one.
    await eventually(async () => {
      const found = await names.allTextContents();
      assert.ok(found.length > 0 && found.every((n) => /^libav|^libsw/.test(n)), found.join(", "));
      assert.ok(found.includes("libavcodec59") || found.some((n) => n.startsWith("libavcodec")), found.join(", "));
    });
  });
});
