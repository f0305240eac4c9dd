// The catalogue page on the real back end, against a loopback repository of signed test modules: the
// groups, an install followed from the page, the actions menu and the detail sheet by keyboard, and an
// uninstall confirmed through the scripted native dialog.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, jsonLines, launchBrowser, openPage, PATIENCE, screenshot, until } from "./harness.mjs";
import { installModule, small, startModuleRepo, startWithModules, wellBehaved } from "./fixtures/modules.mjs";

const PLANNED = [
  {
    id: "rondel-mix",
    name: "Rondel Mix",
    summary: "Enchaîner des morceaux en un seul mix",
    categories: ["production"],
    plannedPhase: 3,
  },
  {
    id: "sendra-mend",
    name: "Sendra Mend",
    summary: "Restaurer un enregistrement",
    categories: ["restauration"],
    plannedPhase: 4,
  },
];

describe("modules catalogue page", { timeout: 10 * PATIENCE }, () => {
  let repo, app, browser, page, errors, fixtures;
  const section = (title) => page.locator("section", { has: page.getByRole("heading", { name: title, exact: true }) });
  const rowOf = (name) => page.locator(".module-row", { has: page.getByRole("button", { name, exact: true }) });
  const sidebar = () => page.getByRole("navigation", { name: "Navigation principale" });
  // Focus comes back a moment after the sheet has gone: wait for it.
  const focusReturnsTo = (label) => until(async () => (await focused()).label === label, `focus back on ${label}`);
  const focused = () =>
    page.evaluate(() => {
      const e = document.activeElement;
      return {
        label: e?.getAttribute("aria-label") ?? e?.textContent ?? "",
        inDialog: e?.closest("[role=dialog]") !== null,
      };
    });

  before(async () => {
    fixtures = mkdtempSync(join(tmpdir(), "zv-modules-page-"));
    writeFileSync(join(fixtures, "dialogs.json"), JSON.stringify({ message: ["Désinstaller"] }));
    repo = await startModuleRepo();
    app = await startWithModules(repo, [wellBehaved("1.0.0"), small(1)], {
      planned: PLANNED,
      env: { ZORVANE_DIALOG_SCRIPT: join(fixtures, "dialogs.json"), ZORVANE_DIALOG_LOG: "{home}/dialogs.log" },
    });
    await installModule(app, "essai-petit-1");
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/modules" }));
  });
  after(async () => {
    await closeAll(browser, app);
    repo?.close();
    if (fixtures) rmSync(fixtures, { recursive: true, force: true });
  });

  it("shows the installed, available and planned groups in list order", async () => {
    await page.getByRole("heading", { name: "Catalogue de modules", level: 1 }).waitFor();
    await rowOf("Petit module 1").waitFor();
    assert.deepEqual(await section("Installés").locator(".module-row__name").allTextContents(), ["Petit module 1"]);
    assert.deepEqual(await section("Disponibles").locator(".module-row__name").allTextContents(), ["Module complet"]);
    assert.deepEqual(await section("À venir").locator(".module-planned__name").allTextContents(), [
      "Rondel Mix",
      "Sendra Mend",
    ]);
    assert.equal(await rowOf("Petit module 1").locator(".badge").textContent(), "Installé");
    assert.match(
      await rowOf("Module complet").locator(".module-row__meta").textContent(),
      /^Version 1\.0\.0, \d+(,\d)? (o|Ko)$/,
    );
    await section("À venir")
      .getByRole("button", { name: /Rondel Mix/ })
      .getByText("Prévu en phase 3")
      .waitFor();
    // An online catalogue is configured: the refresh line with the catalogue's date.
    await page.getByRole("button", { name: "Actualiser le catalogue" }).waitFor();
    assert.match(await page.locator(".modules__date").textContent(), /^Catalogue du .*\d{4}.*\d{1,2}:\d{2}/);
    await screenshot(page, "modules-catalogue");
  });

  it("installs from the page: a progress note, then « Installé », and the sidebar lists the module", async () => {
    const release = repo.holdPackages();
    try {
      await rowOf("Module complet").getByRole("button", { name: "Installer" }).click();
      const bar = page.getByRole("progressbar", { name: "Installation de Module complet" });
      await bar.waitFor();
      assert.equal(await bar.getAttribute("aria-valuemin"), "0");
      assert.equal(await bar.getAttribute("aria-valuemax"), "100");
      await until(
        async () => (await rowOf("Module complet").locator(".badge").textContent()) === "Installation…",
        "the installing badge",
      );
      assert.match(await rowOf("Module complet").locator(".module-note__label").textContent(), /— \d+ %$/);
      // While the job runs the install button gives way to the job's own buttons.
      assert.equal(await rowOf("Module complet").getByRole("button", { name: "Installer" }).count(), 0);
      await rowOf("Module complet").getByRole("button", { name: "Annuler" }).waitFor();
      await screenshot(page, "modules-installing");
    } finally {
      release();
    }
    await section("Installés").locator(".module-row", { hasText: "Module complet" }).waitFor();
    await until(
      async () => (await rowOf("Module complet").locator(".badge").textContent()) === "Installé",
      "the installed badge",
    );
    assert.equal(await page.getByRole("progressbar", { name: "Installation de Module complet" }).count(), 0);
    await sidebar().getByRole("link", { name: "Module complet" }).waitFor();

    // « Ouvrir » mounts the module in its page; the catalogue is one link away.
    await rowOf("Module complet").getByRole("button", { name: "Ouvrir" }).click();
    await page.waitForURL(/#\/m\/essai-complet$/);
    await page
      .locator('[data-module="essai-complet"]')
      .getByRole("heading", { name: "Module complet 1.0.0" })
      .waitFor();
    await sidebar().getByRole("link", { name: "Catalogue de modules" }).click();
    await page.waitForURL(/#\/modules$/);
    await rowOf("Module complet").waitFor();
  });

  it("opens the actions menu and the sheet by keyboard: focus kept inside, Escape closes, focus returns", async () => {
    const trigger = page.getByRole("button", { name: "Actions pour Module complet" });
    await trigger.focus();
    await page.keyboard.press("Enter");
    const menu = page.getByRole("menu");
    await menu.waitFor();
    assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["Voir la fiche", "Désinstaller"]);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    await focusReturnsTo("Actions pour Module complet");

    // The details entry, chosen with the keyboard.
    await page.keyboard.press("Enter");
    await menu.waitFor();
    await page.keyboard.press("Enter");
    const sheet = page.getByRole("dialog", { name: "Module complet" });
    await sheet.waitFor();
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press("Tab");
      assert.ok((await focused()).inDialog, `focus left the sheet after ${i + 1} Tab`);
    }
    // Measured once the entrance animation has ended.
    await sheet.evaluate((e) => Promise.all(e.getAnimations().map((a) => a.finished)));
    const box = await sheet.boundingBox();
    assert.equal(Math.round(box.width), 460);
    assert.equal(Math.round(box.x + box.width), 1440);
    await sheet.getByText("Version installée").waitFor();
    await sheet.getByText("Lecture de la bibliothèque").waitFor();
    await screenshot(page, "modules-sheet");
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    await focusReturnsTo("Actions pour Module complet");

    // From the row's name: Enter opens, Escape closes and gives the focus back to the name.
    await rowOf("Petit module 1").getByRole("button", { name: "Petit module 1", exact: true }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Petit module 1" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await focusReturnsTo("Petit module 1");
  });

  it("uninstalls after the scripted confirmation: the module is available again and leaves the sidebar", async () => {
    await page.getByRole("button", { name: "Actions pour Module complet" }).click();
    await page.getByRole("menuitem", { name: "Désinstaller" }).click();
    await section("Disponibles").locator(".module-row", { hasText: "Module complet" }).waitFor();
    await until(
      async () => (await rowOf("Module complet").locator(".badge").textContent()) === "Disponible",
      "the available badge",
    );
    await sidebar().getByRole("link", { name: "Module complet" }).waitFor({ state: "detached" });
    const asked = jsonLines(join(app.home, "dialogs.log")).filter((d) => d.kind === "message");
    assert.equal(asked.length, 1);
    assert.match(JSON.stringify(asked[0]), /Désinstaller Module complet \? Ses fichiers sont supprimés\./);
    assert.deepEqual(errors, []);
  });
});
