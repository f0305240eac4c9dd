// The keyboard focus around the studio's and the projects page's dialogs, on the real back end: closing a
// dialog (its action, Annuler or Escape) gives the focus back to the control that opened it, or to its
// nearest neighbour when that control went with the action; the export dialog's choices are one Tab stop
// per group, moved with the arrow keys.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, openPage, PATIENCE, sineWav, startApp, until } from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-focus-"));
const SOURCE = join(fixtures, "Guitare.wav");
writeFileSync(SOURCE, sineWav(2, 196));

describe("the focus around dialogs", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors;
  const focused = (locator, what) =>
    until(() => locator.evaluate((el) => el === document.activeElement).catch(() => false), what);
  // What holds the focus, for a failure's message.
  const active = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      return el === document.body
        ? "the page's root"
        : `${el.tagName} ${el.getAttribute("aria-label") ?? el.textContent}`;
    });

  before(async () => {
    app = await startApp();
    await app.call("library_import", { paths: [SOURCE] });
    await until(async () => (await app.call("library_list")).ok?.length === 1, "the WAV in the library");
    await app.call("project_create", { name: "Séance" });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/studio" }));
    await page.getByText("Ce projet n'a pas encore de piste.").waitFor();
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("after Ajouter 1 piste from the empty project, the focus stays in the studio's toolbar", async () => {
    // The opener is the empty state's button, which the added track replaces.
    const opener = page.locator(".studio .panel").getByRole("button", { name: "Ajouter des pistes" });
    await opener.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Ajouter des pistes" });
    await dialog.getByRole("checkbox", { name: /Guitare/ }).click();
    await dialog.getByRole("button", { name: "Ajouter 1 piste" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("slider", { name: "Timeline du projet" }).waitFor();
    await until(
      () => page.evaluate(() => document.activeElement?.closest(".studio__toolbar") != null),
      "the focus in the toolbar",
    ).catch(async (e) => assert.fail(`${e.message}: ${await active()}`));
  });

  // [what, the opener, how the dialog closes]
  const CASES = [
    [
      "Ajouter des pistes, then Ajouter 1 piste",
      () => page.locator(".studio__toolbar").getByRole("button", { name: "Ajouter des pistes" }),
      async (dialog) => {
        await dialog.getByRole("checkbox", { name: /Guitare/ }).click();
        await dialog.getByRole("button", { name: /^Ajouter 1 piste$/ }).click();
      },
    ],
    [
      "Ajouter des pistes, then Escape",
      () => page.locator(".studio__toolbar").getByRole("button", { name: "Ajouter des pistes" }),
      () => page.keyboard.press("Escape"),
    ],
    [
      "Exporter l'audio, then Escape",
      () => page.getByRole("button", { name: "Exporter l'audio" }),
      () => page.keyboard.press("Escape"),
    ],
    [
      "Exporter l'audio, then Annuler",
      () => page.getByRole("button", { name: "Exporter l'audio" }),
      (dialog) => dialog.getByRole("button", { name: "Annuler" }).click(),
    ],
    [
      "the project's name (rename), then Escape",
      () => page.locator(".studio__name"),
      () => page.keyboard.press("Escape"),
    ],
  ];
  for (const [what, opener, close] of CASES) {
    it(`${what}: the focus goes back to the opener`, async () => {
      await opener().focus();
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog");
      await dialog.waitFor();
      await close(dialog);
      await dialog.waitFor({ state: "detached" });
      await focused(opener(), `the focus back on the opener`).catch(async (e) =>
        assert.fail(`${e.message}: ${await active()}`),
      );
    });
  }

  it("Créer une version, from the versions popover, gives the focus back to Versions", async () => {
    const versions = page.getByRole("button", { name: "Versions", exact: true });
    await versions.click();
    await page.getByRole("button", { name: "Créer une version" }).click();
    const dialog = page.getByRole("dialog", { name: "Créer une version" });
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await focused(versions, "the focus on Versions").catch(async (e) => assert.fail(`${e.message}: ${await active()}`));
  });

  it("the export dialog's choices are one Tab stop per group, moved with the arrow keys", async () => {
    const opener = page.getByRole("button", { name: "Exporter l'audio" });
    await opener.click();
    const dialog = page.getByRole("dialog", { name: "Exporter le mixage" });
    const quality = dialog.getByRole("radiogroup", { name: "Qualité" });
    await quality.getByRole("radio", { name: /24 bits/ }).waitFor();
    // Every Tab stop once round the dialog (its focus is trapped): three groups and two buttons.
    const names = [];
    await quality.getByRole("radio", { checked: true }).focus();
    await page.evaluate(() => (window.__tabStops = new Set()));
    for (let i = 0; i < 40; i++) {
      const stop = await page.evaluate(() => {
        const el = document.activeElement;
        if (window.__tabStops.has(el)) return null;
        window.__tabStops.add(el);
        const group = el.closest("[role=radiogroup]");
        return group ? `group ${group.getAttribute("aria-label")}` : `${el.tagName} ${el.textContent}`;
      });
      if (stop === null) break;
      names.push(stop);
      await page.keyboard.press("Tab");
    }
    assert.deepEqual(
      [...names].sort(),
      ["BUTTON Annuler", "BUTTON Exporter…", "group Format", "group Fréquence d'échantillonnage", "group Qualité"],
      `the Tab stops: ${names.join(", ")}`,
    );

    const checked = () => quality.getByRole("radio", { checked: true }).textContent();
    await quality.getByRole("radio", { checked: true }).focus();
    assert.match(await checked(), /^24 bits/);
    // An arrow held as a finger holds it: the group moves the focus a moment after the key goes down.
    const arrow = async (key, chosen, what) => {
      await page.keyboard.down(key);
      await until(async () => chosen.test(await checked()), what);
      await page.keyboard.up(key);
    };
    await arrow("ArrowRight", /^32 bits flottant/, "32 bits chosen with the arrow");
    await arrow("ArrowLeft", /^24 bits/, "24 bits chosen with the arrow");
    await arrow("ArrowLeft", /^16 bits/, "16 bits chosen with the arrow");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await focused(opener, "the focus back on Exporter l'audio");
  });

  it("a project's rename from its menu on Mes projets gives the focus back to the menu's button", async () => {
    await page.evaluate(() => (location.hash = "#/projets"));
    const menu = page.getByRole("button", { name: "Actions pour Séance" });
    await menu.click();
    await page.getByRole("menuitem", { name: "Renommer le projet" }).click();
    const dialog = page.getByRole("dialog", { name: "Renommer le projet" });
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await focused(menu, "the focus on the menu's button").catch(async (e) =>
      assert.fail(`${e.message}: ${await active()}`),
    );
    assert.deepEqual(errors, []);
  });
});
