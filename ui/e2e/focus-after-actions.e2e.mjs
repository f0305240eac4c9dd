// The keyboard focus after an action that takes its own control away, on the real back end, walked with
// the keyboard: a new project named from the home page, from "Mes projets" and from the studio's empty
// state leaves the focus in the new project's studio; answering the recovery banner leaves it in the
// studio; "Fermer le projet" leaves it on "Mes projets"; the library drawer's × leaves it on the page.
// Never on the page's root, never in the sidebar.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, openPage, PATIENCE, sineWav, startWithUnsavedTracks, until } from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-focus-actions-"));
const SOURCE = join(fixtures, "Basse.wav");
writeFileSync(SOURCE, sineWav(2, 110));

describe("the focus after an action that removes its control", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors;

  // What holds the focus, for a failure's message.
  const active = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      if (el === null || el === document.body) return "the page's root";
      const where = el.closest("nav, main, aside, [role=dialog]")?.tagName ?? "nowhere";
      return `${el.tagName} « ${el.getAttribute("aria-label") ?? el.textContent.trim()} » in ${where}`;
    });
  /** Waits until the focus is inside `selector`, and says where it is instead. */
  const focusIn = (selector, what) =>
    until(() => page.evaluate((s) => document.activeElement?.closest(s) != null, selector), `the focus ${what}`).catch(
      async (e) => assert.fail(`${e.message}: ${await active()}`),
    );
  const press = async (locator) => {
    await locator.focus();
    await page.keyboard.press("Enter");
  };
  /** The new-project dialog, named and submitted with Enter; then the new project's studio. */
  const createNamed = async (name) => {
    const dialog = page.getByRole("dialog", { name: "Nouveau projet" });
    await dialog.getByRole("textbox", { name: "Nom du projet" }).fill(name);
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await page.locator(".studio__name", { hasText: name }).waitFor();
  };

  before(async () => {
    // A project whose edits are only in its autosave: the program ended without saving them.
    ({ app } = await startWithUnsavedTracks(SOURCE));
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app));
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("Nouveau projet from the home page: the focus is in the new project's studio", async () => {
    await press(page.getByRole("button", { name: /^Nouveau projet/ }));
    await page.waitForURL(/#\/projets$/);
    await createNamed("Depuis l'accueil");
    await focusIn(".studio", "in the new project's studio");
  });

  it("Fermer le projet: the focus is on Mes projets", async () => {
    await press(page.getByRole("button", { name: "Fermer le projet" }));
    await page.waitForURL(/#\/projets$/);
    await page.getByRole("heading", { name: "Mes projets" }).waitFor();
    await focusIn("main", "on Mes projets");
  });

  it("Nouveau projet from Mes projets: the focus is in the new project's studio", async () => {
    await press(page.getByRole("button", { name: "Nouveau projet" }));
    await createNamed("Depuis mes projets");
    await focusIn(".studio", "in the new project's studio");
  });

  it("Nouveau projet from the studio's empty state: the focus is in the new project's studio", async () => {
    await page.getByRole("button", { name: "Fermer le projet" }).click();
    await page.waitForURL(/#\/projets$/);
    await page.evaluate(() => (location.hash = "#/studio"));
    await page.getByText("Aucun projet ouvert.").waitFor();
    await press(page.getByRole("button", { name: "Nouveau projet" }));
    await createNamed("Depuis le studio");
    await focusIn(".studio", "in the new project's studio");
  });

  it("Récupérer les modifications: the focus stays in the studio", async () => {
    await page.evaluate(() => (location.hash = "#/projets"));
    await page.getByRole("button", { name: "Répétition", exact: true }).click();
    await page.waitForURL(/#\/studio$/);
    const recover = page.getByRole("button", { name: "Récupérer les modifications" });
    await press(recover);
    await recover.waitFor({ state: "detached" });
    await page.getByRole("slider", { name: "Timeline du projet" }).waitFor();
    await focusIn(".studio", "in the studio");
  });

  it("the library drawer's ×: the focus goes on to the page", async () => {
    await page.keyboard.press("Control+l");
    const drawer = page.getByRole("complementary", { name: "Bibliothèque" });
    await press(drawer.getByRole("button", { name: "Fermer la bibliothèque" }));
    await drawer.waitFor({ state: "detached" });
    await focusIn("main", "on the page");
    assert.deepEqual(errors, []);
  });
});
