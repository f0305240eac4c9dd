// The home page on the real back end: a fresh installation's empty states, then a busy one with a
// project whose folder is gone, a never-opened copy, played files; and the page outside the shell.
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
  startApp,
  until,
} from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-home-"));
const WAVS = ["la-440.wav", "mi-330.wav"].map((name) => join(fixtures, name));
writeFileSync(WAVS[0], sineWav(3, 440));
writeFileSync(WAVS[1], sineWav(2, 330));

const longDate = (ms) => new Intl.DateTimeFormat("fr", { dateStyle: "long" }).format(new Date(ms));

describe("the home page", { timeout: 10 * PATIENCE }, () => {
  let app, browser;
  before(async () => {
    app = await startApp();
    browser = await launchBrowser();
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("a fresh installation shows the start card and every block's empty state", async () => {
    const { page, errors } = await openPage(browser, app);
    await page.getByText("Votre première session commence ici").waitFor();
    assert.equal(await page.getByRole("heading", { name: "Bienvenue dans ZORVANE" }).count(), 1);
    assert.equal(await page.getByRole("button", { name: /^Importer des fichiers/ }).count(), 2);
    for (const b of await page.getByRole("button", { name: /^Importer des fichiers/ }).all())
      assert.equal(await b.isEnabled(), true);
    await page.getByText("Aucun outil installé").waitFor();
    await page.getByText("Les morceaux que vous écoutez apparaîtront ici.").waitFor();
    await page.getByText("Vos projets récents apparaîtront ici.").waitFor();
    await page.getByRole("link", { name: "Ouvrir la bibliothèque" }).waitFor();
    await screenshot(page, "home-fresh");
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("a busy installation: the project in error is skipped, the never-opened copy shows its creation date", async () => {
    assert.ok((await app.call("library_import", { paths: WAVS })).ok !== undefined);
    const files = await until(async () => {
      const list = (await app.call("library_list")).ok;
      return list?.length === 2 && list;
    }, "both WAVs in the library");
    for (const f of files) assert.equal((await app.call("player_load", { id: f.id, autoplay: false })).err, undefined);

    const first = (await app.call("project_create", { name: "Maquette d'été" })).ok;
    await app.call("project_add_tracks", { fileIds: [files[0].id] });
    await app.call("project_save");
    assert.equal((await app.call("project_close", { discard: false })).err, undefined);
    const copyPath = (await app.call("project_duplicate", { path: first.path })).ok;
    assert.equal(typeof copyPath, "string");
    const lost = (await app.call("project_create", { name: "Session perdue" })).ok;
    assert.equal((await app.call("project_close", { discard: true })).err, undefined);
    rmSync(lost.path, { recursive: true, force: true });

    const list = (await app.call("projects_list")).ok;
    assert.equal(list[0].name, "Session perdue");
    assert.ok(list[0].error, "the removed folder is listed in error");
    const copy = list.find((p) => p.path === copyPath);
    assert.equal(copy.openedAt, null);

    const { page, errors } = await openPage(browser, app);
    const card = page.locator(".home__welcome");
    await card.getByRole("heading", { name: copy.name }).waitFor();
    await card.getByText(`1 piste — Ouvert le ${longDate(copy.createdAt)}`).waitFor();
    const recent = page.locator("section", { has: page.getByRole("heading", { name: "Derniers projets" }) });
    await recent.getByText("Maquette d'été", { exact: true }).waitFor();
    assert.deepEqual(await recent.locator(".home__row-name").allTextContents(), [copy.name, "Maquette d'été"]);
    assert.equal(await page.getByText("Session perdue").count(), 0);
    // The played files come with a list of their own.
    const played = page.locator("section", { has: page.getByRole("heading", { name: "Derniers fichiers" }) });
    await eventually(async () =>
      assert.deepEqual(
        await played.locator(".home__row-name").allTextContents(),
        [...files].reverse().map((f) => f.title ?? f.name),
      ),
    );
    await screenshot(page, "home-busy");

    // The card's main button opens the copy in the studio.
    await card.getByRole("button", { name: "Ouvrir dans le Studio" }).click();
    await page.waitForURL(/#\/studio$/);
    assert.equal((await app.call("project_current")).ok.path, copyPath);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("without the shell's bridge the main button and three actions are disabled; the modules still open", async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(app.url);
    await page.getByText("Votre première session commence ici").waitFor();
    const enabled = (name) => page.getByRole("button", { name }).first().isEnabled();
    assert.equal(
      await page
        .getByRole("button", { name: /^Importer des fichiers/ })
        .first()
        .isEnabled(),
      false,
    );
    for (const name of [/^Importer des fichiers/, /^Nouveau projet/, /^Ouvrir un projet/]) {
      for (const b of await page.getByRole("button", { name }).all())
        assert.equal(await b.isEnabled(), false, String(name));
    }
    assert.equal(await enabled(/^Ajouter des modules/), true);
    await page.getByRole("button", { name: /^Ajouter des modules/ }).click();
    await page.waitForURL(/#\/modules$/);
    await context.close();
  });
});
