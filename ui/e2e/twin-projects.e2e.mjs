// A project exported as an archive and imported again keeps its name in a folder of its own: wherever the
// page lists projects (the cards and the table of "Mes projets", the home page's recent projects), the two
// are told apart by their folders, on the real back end.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, eventually, launchBrowser, openPage, PATIENCE, screenshot, startApp, until } from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-twins-"));
const ZIP = join(fixtures, "Maquette.zorvane.zip");
const SIZES = [
  { width: 1440, height: 900 },
  { width: 1100, height: 680 },
];

describe("twin projects after an archive import", { timeout: 6 * PATIENCE }, () => {
  let app, browser, original, twin;
  const finished = (id) =>
    until(async () => {
      const job = (await app.call("jobs_list")).ok.find((j) => j.id === id);
      return job && !["queued", "running", "paused"].includes(job.state) && job;
    }, `job ${id}`);

  before(async () => {
    app = await startApp();
    original = (await app.call("project_create", { name: "Maquette" })).ok.path;
    await app.call("project_create", { name: "Démo" });
    assert.equal((await app.call("project_close", { discard: false })).err, undefined);
    const exported = await finished(
      (await app.call("project_export", { path: original, dest: ZIP, withSources: true })).ok,
    );
    assert.equal(exported.state, "done");
    assert.equal((await finished((await app.call("project_import", { archive: ZIP })).ok)).state, "done");
    const twins = (await app.call("projects_list")).ok.filter((p) => p.name === "Maquette");
    assert.equal(twins.length, 2, "the import keeps the document's name");
    twin = twins.find((p) => p.path !== original).path;
    assert.equal(basename(twin), "Maquette (2).zorvane");
    browser = await launchBrowser();
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("the cards and the table of « Mes projets » name each twin's folder", async () => {
    const { page, errors } = await openPage(browser, app, { path: "/#/projets" });
    const card = (path) =>
      page.locator(".project-card", { has: page.getByTitle(`Maquette\n${path}`, { exact: true }) });
    await card(twin).waitFor();
    for (const [path, folder] of [
      [original, "Maquette.zorvane"],
      [twin, "Maquette (2).zorvane"],
    ]) {
      assert.equal(await card(path).locator(".project-card__folder").textContent(), folder);
      // Also for whoever hears the list: the name's button is described by its folder.
      const name = card(path).getByRole("button", { name: "Maquette", exact: true });
      const described = await name.evaluate((el) => {
        const id = el.getAttribute("aria-describedby");
        return id === null ? null : document.getElementById(id)?.textContent;
      });
      assert.equal(described, folder);
    }
    // A project without a twin shows its name alone.
    assert.equal(await page.locator(".project-card", { hasText: "Démo" }).locator(".project-card__folder").count(), 0);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await screenshot(page, `twin-projects-grid-${size.width}`);
    }

    await page.getByRole("radio", { name: "Liste" }).click();
    const rows = page.locator(".projects__table tbody tr", { hasText: "Maquette" });
    await eventually(async () =>
      assert.deepEqual((await rows.locator(".projects__folder").allTextContents()).sort(), [
        "Maquette (2).zorvane",
        "Maquette.zorvane",
      ]),
    );
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await screenshot(page, `twin-projects-list-${size.width}`);
    }
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("the home page's recent projects name them too", async () => {
    const { page, errors } = await openPage(browser, app);
    const recent = page.locator("section", { has: page.getByRole("heading", { name: "Derniers projets" }) });
    const rows = recent.locator(".home__row", { hasText: "Maquette" });
    await eventually(async () =>
      assert.deepEqual((await rows.locator(".home__row-folder").allTextContents()).sort(), [
        "Maquette (2).zorvane",
        "Maquette.zorvane",
      ]),
    );
    // The folder is part of what the row's button says.
    await recent.getByRole("button", { name: "Maquette Maquette (2).zorvane Aucune piste" }).waitFor();
    assert.equal(await recent.locator(".home__row", { hasText: "Démo" }).locator(".home__row-folder").count(), 0);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await rows.last().scrollIntoViewIfNeeded();
      await screenshot(page, `twin-projects-home-${size.width}`);
    }
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
