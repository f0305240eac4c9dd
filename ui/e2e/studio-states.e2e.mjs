// The studio's states on the real back end: a project saved empty whose tracks live only in its autosave
// (the program ended without saving) offers the recovery without claiming, beneath it, that the project
// has no track; once recovered, its tracks are there.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  closeAll,
  eventually,
  launchBrowser,
  openPage,
  PATIENCE,
  screenshot,
  sineWav,
  startWithUnsavedTracks,
} from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-states-"));
const SOURCE = join(fixtures, "basse.wav");
writeFileSync(SOURCE, sineWav(2, 110));

describe("a project whose tracks are only in its autosave", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors, project;
  before(async () => {
    ({ app, project } = await startWithUnsavedTracks(SOURCE, 2));
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/projets" }));
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("offers the recovery without saying the project has no track", async () => {
    await page.getByRole("button", { name: "Répétition", exact: true }).click();
    await page.waitForURL(/#\/studio$/);
    await page.getByText(/^ZORVANE s'est fermé sans enregistrer ce projet\./).waitFor();
    assert.equal((await app.call("project_current")).ok.document.tracks.length, 0);
    assert.equal(await page.getByText("Ce projet n'a pas encore de piste.").count(), 0);
    await page
      .getByText(
        "Récupérez les modifications sauvegardées automatiquement, ou abandonnez-les, pour voir les pistes de ce projet.",
      )
      .waitFor();
    await screenshot(page, "studio-recovery-empty");

    await page.getByRole("button", { name: "Récupérer les modifications" }).click();
    await page.getByRole("slider", { name: "Timeline du projet" }).waitFor();
    assert.equal((await app.call("project_current")).ok.document.tracks.length, 2);
    assert.equal(project.path, (await app.call("project_current")).ok.path);
    assert.deepEqual(errors, []);
  });

  // The list was read when the saved file had no track, and a change of the open project announces no
  // new list: the pages must show the project as it stands.
  it("the home page and the projects list show the recovered tracks, not the saved file's none", async () => {
    await page.getByRole("link", { name: "Accueil" }).click();
    const welcome = page.locator(".home__welcome-text");
    await welcome.filter({ hasText: /^2 pistes — / }).waitFor();
    await page.getByRole("button", { name: "Voir mes projets" }).click();
    await page.waitForURL(/#\/projets$/);
    const card = page.locator(".project-card--open");
    await eventually(async () => {
      assert.match(await card.locator(".project-card__details").textContent(), /^2 pistes, 0:02$/);
      assert.equal(await page.getByText("Aucune piste").count(), 0);
    });
    assert.deepEqual(errors, []);
  });
});
