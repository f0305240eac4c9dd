// Moving between pages on the real back end: the sidebar's "Studio" returns to the open project (and to
// the project list once it is closed), and every page starts at its top whatever the previous one's
// scroll.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, openPage, PATIENCE, startApp } from "./harness.mjs";

describe("moving between pages", { timeout: 5 * PATIENCE }, () => {
  let app, browser, page, errors;
  const nav = () => page.getByRole("navigation", { name: "Navigation principale" });
  const scrollTop = () => page.evaluate(() => document.querySelector(".layout__main").scrollTop);

  before(async () => {
    app = await startApp();
    await app.call("project_create", { name: "Session du soir" });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app));
  });
  after(() => closeAll(browser, app));

  it("the sidebar's Studio returns to the open project, then to the list once it is closed", async () => {
    // Until the page has read the open project its Studio link leads to the list, as with none open: a
    // click before that, on a slow machine, is not the one this test is about.
    await nav().locator('a[href="#/studio"]').waitFor();
    await nav().getByRole("link", { name: "Studio" }).click();
    await page.waitForURL(/#\/studio$/);
    await page.getByRole("button", { name: "Session du soir" }).waitFor();

    await page.getByRole("link", { name: "Accueil" }).click();
    await page.waitForURL(/#\/$/);
    await nav().getByRole("link", { name: "Studio" }).click();
    await page.getByRole("button", { name: "Fermer le projet" }).click();
    await page.waitForURL(/#\/projets$/);
    await page.getByRole("link", { name: "Accueil" }).click();
    await nav().getByRole("link", { name: "Studio" }).click();
    await page.waitForURL(/#\/projets$/);
  });

  it("a page starts at its top, not where the previous one was scrolled", async () => {
    await nav().getByRole("link", { name: "Paramètres" }).click();
    await page.getByRole("heading", { name: "Paramètres", level: 1 }).waitFor();
    await page.evaluate(() => {
      const main = document.querySelector(".layout__main");
      main.scrollTop = main.scrollHeight;
    });
    assert.ok((await scrollTop()) > 0, "the settings page scrolls");
    await nav().getByRole("link", { name: "Catalogue de modules" }).click();
    await page.waitForURL(/#\/modules$/);
    await page.getByRole("heading", { name: "À venir" }).waitFor();
    // The catalogue is long enough to keep a scroll: it must not.
    const room = await page.evaluate(() => {
      const main = document.querySelector(".layout__main");
      return main.scrollHeight - main.clientHeight;
    });
    assert.ok(room > 0, `the catalogue is ${room} px taller than the area`);
    assert.equal(await scrollTop(), 0);
    assert.deepEqual(errors, []);
  });
});
