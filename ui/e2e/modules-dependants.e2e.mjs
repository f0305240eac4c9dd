// A module another one depends on, on the catalogue page against the real back end: going back to the
// kept version, or updating to one the dependant's requirement refuses, is refused as an uninstall is,
// with the French reason in the page, and goes through once the dependant is gone.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, openPage, PATIENCE, screenshot, until } from "./harness.mjs";
import {
  installModule,
  moduleInfo,
  republish,
  startModuleRepo,
  startWithModules,
  testModule,
} from "./fixtures/modules.mjs";

const base = (version) => testModule({ id: "essai-base", version, name: "Module de base", source: null });
const dependant = testModule({
  id: "essai-dependant",
  name: "Module dépendant",
  source: null,
  dependencies: { "essai-base": "^1.2" },
});
// The back end names the dependant by its id; the page by the name it shows.
const REFUSED =
  "Impossible : le module Module dépendant a besoin de ce module dans sa version actuelle. Désinstallez Module dépendant d'abord.";

describe("a module another one depends on", { timeout: 10 * PATIENCE }, () => {
  let repo, app, browser, page;
  const rowOf = (name) => page.locator(".module-row", { has: page.getByRole("button", { name, exact: true }) });

  before(async () => {
    repo = await startModuleRepo();
    app = await startWithModules(repo, [base("1.0.0")]);
    await installModule(app, "essai-base");
    await republish(app, repo, [base("1.2.0"), dependant]);
    await installModule(app, "essai-base");
    await installModule(app, "essai-dependant");
    browser = await launchBrowser();
    ({ page } = await openPage(browser, app, { path: "/#/modules" }));
  });
  after(async () => {
    await closeAll(browser, app);
    repo?.close();
  });

  it("refuses to go back to the kept version while the dependant needs this one", async () => {
    await page.getByRole("button", { name: "Actions pour Module de base" }).click();
    await page.getByRole("menuitem", { name: "Revenir à la version 1.0.0" }).click();
    const banner = page.getByRole("alert");
    await banner.waitFor();
    assert.equal(await banner.locator("p").textContent(), REFUSED);
    const refusal = await app.call("module_rollback", { id: "essai-base" });
    assert.deepEqual(refusal.err, { code: "modules.requiredBy", params: { module: "essai-dependant" } });
    const m = await moduleInfo(app, "essai-base");
    assert.equal(m.version, "1.2.0");
    assert.equal(m.previousVersion, "1.0.0");
    await screenshot(page, "modules-rollback-refused");
    await banner.getByRole("button", { name: "Fermer" }).click();
  });

  it("shows an update the dependant's requirement refuses as blocked, with the same reason", async () => {
    await republish(app, repo, [base("2.0.0"), dependant]);
    await page.reload();
    const row = rowOf("Module de base");
    await row.getByText(REFUSED).waitFor();
    assert.equal((await app.call("module_install", { id: "essai-base" })).err.code, "modules.requiredBy");
    assert.equal(
      (await app.call("jobs_list")).ok.filter((j) => j.state === "queued" || j.state === "running").length,
      0,
    );
    // The only update is blocked: the header offers none.
    await page.getByRole("button", { name: "Actualiser le catalogue" }).waitFor();
    assert.equal(await page.getByRole("button", { name: /mettre à jour/i }).count(), 0);
    await screenshot(page, "modules-update-blocked");

    // Once the dependant is gone the update is offered and goes through.
    await app.call("module_uninstall", { id: "essai-dependant" });
    await page.getByRole("button", { name: "Mettre à jour le module" }).waitFor();
    await installModule(app, "essai-base");
    await until(async () => (await moduleInfo(app, "essai-base")).version === "2.0.0", "the update in place");
  });
});
