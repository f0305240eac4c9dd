// The settings page, the guide and the licences on the real back end: rows that save at once, refusals
// that snap back, the cache trim, the virtual devices, the AI engine's removal, and the notices chunk
// fetched only when its page opens.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { PATIENCE, closeAll, jsonLines, launchBrowser, openPage, screenshot, startApp, until } from "./harness.mjs";

describe("settings, guide and licences", { timeout: 10 * PATIENCE }, () => {
  const fixtures = mkdtempSync(join(tmpdir(), "zv-settings-e2e-"));
  const projects = join(fixtures, "Mes projets");
  let app, browser, page;
  const requests = () => jsonLines(join(app.home, "ipc.jsonl")).filter((r) => r.cmd);
  const dialogs = () => jsonLines(join(app.home, "dialogs.jsonl"));
  const urls = [];

  before(async () => {
    mkdirSync(projects);
    // The folder picker first answers a relative path (refused), then the folder already set.
    writeFileSync(
      join(fixtures, "dialogs.json"),
      JSON.stringify({ open: ["relatif/Projets", projects], message: ["Supprimer"] }),
    );
    app = await startApp({
      env: {
        ZORVANE_IPC_LOG: "{home}/ipc.jsonl",
        ZORVANE_DIALOG_SCRIPT: join(fixtures, "dialogs.json"),
        ZORVANE_DIALOG_LOG: "{home}/dialogs.jsonl",
      },
    });
    const saved = (await app.call("settings_get")).ok;
    const stored = await app.call("settings_update", {
      settings: { ...saved, projectsDir: projects, inputDevice: "virtual:Débranché" },
    });
    assert.ok(stored.ok, JSON.stringify(stored));
    // Something in the cache the program marked as its own at start (its mark stays after a clear and
    // is not counted), and the files of an interrupted AI install.
    const cache = join(app.dataRoot, "cache", "peaks");
    mkdirSync(cache, { recursive: true });
    for (let i = 0; i < 200; i++) writeFileSync(join(cache, `p${i}.pk`), Buffer.alloc(4096, i));
    mkdirSync(join(app.dataRoot, "ai-runtime", "uv"), { recursive: true });

    browser = await launchBrowser();
    ({ page } = await openPage(browser, app));
    page.on("request", (r) => urls.push(r.url()));
    await page.getByRole("link", { name: "Paramètres" }).first().click();
    await page.getByRole("heading", { name: "Paramètres", level: 1 }).waitFor();
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("zooms at once to 125 % and the theme strip is one Tab stop moved by arrows", async () => {
    const before = requests().length;
    await page.getByRole("radio", { name: "125 %" }).click();
    await until(
      () =>
        requests()
          .slice(before)
          .some((r) => r.cmd === "plugin:webview|set_webview_zoom" && r.args.value === 1.25),
      "the zoom request",
    );
    const saved = await until(async () => {
      const s = (await app.call("settings_get")).ok;
      return s.uiScale === 125 && s;
    }, "125 % saved");
    assert.equal(saved.uiScale, 125);
    await page.getByRole("radio", { name: "100 %" }).click();

    // Keys are held as a hand holds them: the check follows the focus a moment after the key goes down.
    const arrow = async (key, name) => {
      await page.keyboard.down(key);
      await until(
        async () => (await page.getByRole("radio", { name }).getAttribute("aria-checked")) === "true",
        `${name} checked`,
      );
      await page.keyboard.up(key);
    };
    await page.getByRole("radio", { name: "Sombre" }).focus();
    await arrow("ArrowRight", "Clair");
    await until(async () => (await app.call("settings_get")).ok.theme === "light", "light saved");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "radio");
    // The next stop is the scale strip's checked option, not its first one.
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "100 %");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Clair");
    await arrow("ArrowLeft", "Sombre");
    await until(async () => (await app.call("settings_get")).ok.theme === "dark", "dark saved");
  });

  it("shows the refusal of a relative folder, keeps the folder, and sends nothing for the same folder", async () => {
    const row = page.getByRole("button", { name: "Changer de dossier", description: "Dossier des projets" });
    await row.click();
    const banner = page.getByRole("alert").filter({ hasText: "est introuvable" });
    await banner.waitFor();
    assert.equal(
      await banner.locator("p").textContent(),
      "Le dossier relatif/Projets est introuvable. Choisissez un dossier existant.",
    );
    await page.getByText(projects, { exact: true }).waitFor();
    await page.getByRole("button", { name: "Fermer" }).first().click();

    const updates = () => requests().filter((r) => r.cmd === "settings_update").length;
    const before = updates();
    await row.click();
    await until(() => dialogs().length === 2, "the second folder dialog");
    const [first, second] = dialogs();
    assert.deepEqual(
      [first.args.title, first.args.directory, first.args.defaultPath],
      ["Dossier des projets", true, projects],
    );
    assert.equal(second.answer, projects);
    // Another request after the dialog proves the page went on without saving.
    await page.getByRole("radio", { name: "90 %" }).click();
    await until(() => updates() === before + 1, "the next save");
    assert.equal(
      requests()
        .filter((r) => r.cmd === "settings_update")
        .at(-1).args.settings.uiScale,
      90,
    );
    await page.getByRole("radio", { name: "100 %" }).click();
  });

  it("empties the cache through its job and reads the size again at the end", async () => {
    const clear = page.getByRole("button", { name: "Vider" });
    await page.getByText(/^[1-9][\d,]* Ko utilisés$/).waitFor();
    await page.evaluate(() => {
      const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Vider");
      const status = button.previousElementSibling;
      globalThis.__cache = [];
      new MutationObserver(() => globalThis.__cache.push([status.textContent, button.disabled])).observe(
        button.parentElement,
        { subtree: true, childList: true, characterData: true, attributes: true },
      );
    });
    const reads = () => requests().filter((r) => r.cmd === "storage_info").length;
    const before = reads();
    await clear.click();
    await page.getByText("0 o utilisés").waitFor();
    const seen = await page.evaluate(() => globalThis.__cache);
    assert.ok(
      seen.some(([text, disabled]) => text === "Nettoyage en cours…" && disabled),
      JSON.stringify(seen),
    );
    assert.equal(await clear.isDisabled(), true);
    // Once as the trim starts, once as it ends.
    assert.ok(reads() >= before + 2);
  });

  it("lists the virtual devices and keeps an unplugged input visible", async () => {
    const output = page.getByRole("combobox", { name: "Sortie audio" });
    const input = page.getByRole("combobox", { name: "Entrée audio" });
    await until(
      async () => (await output.locator("option").allTextContents()).includes("Sortie virtuelle"),
      "the output list",
    );
    assert.deepEqual(await output.locator("option").allTextContents(), ["Celui du système", "Sortie virtuelle"]);
    assert.deepEqual(await input.locator("option").allTextContents(), [
      "Celui du système",
      "Micro virtuel",
      "Périphérique débranché",
    ]);
    assert.equal(await input.locator("option:checked").textContent(), "Périphérique débranché");
    // The default output's rate, in French.
    const rates = await page
      .getByRole("combobox", { name: "Fréquence d'échantillonnage" })
      .locator("option")
      .allTextContents();
    assert.deepEqual(rates, ["Automatique", "48 kHz"]);
    await page.getByRole("combobox", { name: "Taille du tampon" }).selectOption({ label: "256 échantillons" });
    await until(async () => (await app.call("settings_get")).ok.bufferFrames === 256, "the buffer saved");
  });

  it("removes the files of an interrupted AI install after the exact question", async () => {
    await page.getByText(/^Installation interrompue\./).waitFor();
    await page.getByRole("button", { name: "Supprimer les fichiers" }).click();
    // The badge read "Non installé" already while interrupted: the offer's going is the removal's end.
    await page.getByText(/^Installation interrompue\./).waitFor({ state: "detached" });
    await page.getByText("Non installé", { exact: true }).waitFor();
    const asked = dialogs().find((d) => d.kind === "message");
    assert.deepEqual(asked.args, {
      title: "Moteur IA",
      message: "Supprimer les fichiers de l'installation interrompue ?",
      kind: "warning",
      buttons: ["Supprimer", "Annuler"],
    });
  });

  it("shows every group", async () => {
    for (const group of ["Interface", "Stockage", "Audio", "Performances", "IA locale", "À propos"]) {
      const heading = page.getByRole("heading", { name: group, level: 2, exact: true });
      await heading.scrollIntoViewIfNeeded();
      await heading.evaluate((h) => h.scrollIntoView({ block: "start" }));
      await screenshot(
        page,
        `settings-${group
          .normalize("NFD")
          .replace(/\p{Diacritic}/gu, "")
          .replace(/\s+/g, "-")
          .toLowerCase()}`,
      );
    }
    assert.equal(urls.filter((u) => /\/notices-[^/]*\.js/.test(u)).length, 0, "no notices chunk before its page");
  });

  it("loads the licences on their page and filters them", async () => {
    await page.getByRole("link", { name: "Voir les licences" }).click();
    await page.getByRole("searchbox", { name: "Rechercher un composant ou une licence" }).waitFor();
    assert.equal(urls.filter((u) => /\/notices-[^/]*\.js/.test(u)).length, 1);
    const rows = page.locator(".notice__button");
    const all = await rows.count();
    assert.ok(all > 10, `${all} rows`);
    await page.getByRole("searchbox").fill("react");
    await until(async () => (await rows.count()) < all, "a narrower list");
    for (const text of await rows.locator(".notice__name").allTextContents()) assert.match(text + " " + "", /react/i);
    await rows.first().click();
    await page.locator(".notice__text").first().waitFor();
    await screenshot(page, "notices");
    await page.getByRole("searchbox").fill("aucun-composant-xyz");
    await page.getByText("Aucun composant ne correspond à « aucun-composant-xyz ».").waitFor();
  });

  it("shows the guide: the index at both addresses, a module page and an unknown page", async () => {
    await page.goto(`${app.url}#/aide`);
    await page.getByRole("heading", { name: "Guide de ZORVANE", level: 1 }).waitFor();
    const toc = page.getByRole("navigation", { name: "Sommaire de l'aide" });
    assert.equal(await toc.getByRole("link", { name: "Sommaire" }).getAttribute("href"), "#/aide");
    assert.equal(await toc.getByRole("link", { name: "Sommaire" }).getAttribute("aria-current"), "page");
    await screenshot(page, "guide-index");
    const text = await page.locator(".help-text").textContent();
    await page.goto(`${app.url}#/aide/index`);
    await page.getByRole("heading", { name: "Guide de ZORVANE", level: 1 }).waitFor();
    assert.equal(await page.locator(".help-text").textContent(), text);

    await page.locator(".help-text").getByRole("link", { name: "Brindle Deck" }).click();
    await page.getByRole("heading", { name: "Brindle Deck", level: 1 }).waitFor();
    await page.locator(".help-text").getByRole("link", { name: "Paramètres" }).waitFor();
    await screenshot(page, "guide-brindle-deck");
    await page.locator(".help-text").getByRole("link", { name: "Paramètres" }).click();
    await page.waitForURL(/#\/aide\/parametres$/);

    await page.goto(`${app.url}#/aide/inconnu`);
    await page.getByRole("heading", { name: "Page introuvable", level: 1 }).waitFor();
    assert.equal(await toc.locator("[aria-current]").count(), 0);
    assert.equal(
      await page.locator(".help-text").getByRole("link", { name: "Sommaire" }).getAttribute("href"),
      "#/aide",
    );
  });
});
