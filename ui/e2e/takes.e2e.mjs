// A take the program could not finish: recording on the real back end, the program killed mid-take,
// then started again in the same home. Opening the project from the projects page offers the take in
// the studio's recovery banner; « Ajouter la prise » makes it a track.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, PATIENCE, screenshot, startApp, until } from "./harness.mjs";

describe("a take left by a killed program", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors, project;
  const backEnd = async () => (await app.call("project_current")).ok;

  before(async () => {
    app = await startApp();
    project = (await app.call("project_create", { name: "Prises du soir" })).ok;
    assert.ok((await app.call("recorder_open")).ok, "the recorder opens");
    const armed = [{ name: "Chant", channels: [0], monitor: false }];
    assert.equal((await app.call("recorder_start", { tracks: armed, offsetMs: 0, click: "off" })).ok, null);
    // The take's header is rewritten at least once a second: past two seconds recorded, the file the kill
    // leaves says at least one.
    await app.waitLine((l) => l.event === "recorder:levels" && l.payload?.recorded >= 2.1);
    app.proc.kill("SIGKILL");
    await app.exited;
    app = await startApp({ home: app.home });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/projets" }));
  });
  after(async () => {
    await browser?.close();
    if (app) {
      await app.close();
      app.remove();
    }
  });

  it("opening the project offers the take in French; adding it makes it a track", async () => {
    await page.locator(`button[title$="${project.path}"]`).first().click();
    await page.waitForURL(/#\/studio$/);
    const banner = page.getByRole("alert").filter({ hasText: "n'a pas été ajoutée à ses pistes" });
    await banner
      .getByText("Une prise enregistrée dans ce projet n'a pas été ajoutée à ses pistes : « Chant - prise 1.wav ».")
      .waitFor();
    assert.equal(
      await banner.getByRole("button", { name: "Ignorer" }).getAttribute("title"),
      "Les fichiers restent dans le dossier media du projet.",
    );
    await screenshot(page, "studio-unlisted-take");

    await banner.getByRole("button", { name: "Ajouter la prise" }).click();
    await banner.waitFor({ state: "detached" });
    await page.getByRole("slider", { name: "Volume de Chant (prise 1)" }).waitFor();
    const view = await backEnd();
    assert.deepEqual(
      view.document.tracks.map((t) => [t.name, t.source.path]),
      [["Chant (prise 1)", "media/Chant - prise 1.wav"]],
    );
    assert.ok(view.document.tracks[0].source.durationMs >= 1000, JSON.stringify(view.document.tracks[0].source));
    assert.deepEqual(view.unlistedTakes, []);
    assert.equal(view.dirty, true);
    await until(async () => (await page.getByText("Introuvable").count()) === 0, "the take found on disk");
    await screenshot(page, "studio-take-added");
    assert.deepEqual(errors, []);
  });
});
