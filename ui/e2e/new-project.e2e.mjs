// « Nouveau projet » on the real back end, from both places that offer it: the projects page and the
// studio's empty state show the same dialog (its title, hint and proposed name); a cancel creates nothing,
// and a name given from the studio creates the project and opens the studio on it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, openPage, PATIENCE, screenshot, startApp } from "./harness.mjs";

const HINT = "Il est créé dans votre dossier des projets, réglable dans les paramètres.";

describe("the new-project dialog", { timeout: 10 * PATIENCE }, () => {
  let app, browser;
  const current = async () => (await app.call("project_current")).ok;

  before(async () => {
    app = await startApp();
    browser = await launchBrowser();
  });
  after(() => closeAll(browser, app));

  /** Opens the dialog from the page's « Nouveau projet » and checks what it shows. */
  async function openDialog(page) {
    await page.getByRole("button", { name: "Nouveau projet" }).click();
    const dialog = page.getByRole("dialog", { name: "Nouveau projet" });
    await dialog.getByText(HINT).waitFor();
    const name = dialog.getByLabel("Nom du projet");
    await page.waitForFunction((field) => field === document.activeElement, await name.elementHandle());
    assert.equal(await name.inputValue(), "Nouveau projet");
    return dialog;
  }

  it("from the projects page: a cancel closes it and creates nothing", async () => {
    const { page, errors } = await openPage(browser, app, { path: "/#/projets" });
    await page.getByText("Aucun projet pour l'instant.").waitFor();
    const dialog = await openDialog(page);
    await screenshot(page, "new-project-projects");
    await dialog.getByRole("button", { name: "Annuler" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await current(), null);
    assert.equal((await app.call("projects_list")).ok.length, 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("from the studio's empty state: the name given opens the studio on the new project", async () => {
    const { page, errors } = await openPage(browser, app, { path: "/#/studio" });
    await page.getByText("Aucun projet ouvert.").waitFor();
    const dialog = await openDialog(page);
    await screenshot(page, "new-project-studio");
    await dialog.getByLabel("Nom du projet").fill("Session du soir");
    await dialog.getByRole("button", { name: "Créer" }).click();
    await page.locator(".studio__name", { hasText: "Session du soir" }).waitFor();
    assert.match(page.url(), /#\/studio$/);
    assert.equal((await current()).document.name, "Session du soir");
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
