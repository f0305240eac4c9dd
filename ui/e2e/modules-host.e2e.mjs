// Module pages in chromium on the real back end: signed test modules installed from a loopback catalogue,
// loaded from the module scheme and mounted with their SDK; their storage, permissions, failures, the
// limit of open pages, an update and an uninstall while the page is open.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  installModule,
  noMount,
  readsLibrary,
  republish,
  small,
  startModuleRepo,
  startWithModules,
  throwsInRender,
  wellBehaved,
} from "./fixtures/modules.mjs";
import { closeAll, eventually, jsonLines, launchBrowser, openPage, screenshot, until } from "./harness.mjs";

const SMALL = [1, 2, 3, 4, 5].map(small);
const CATALOGUE = [wellBehaved("1.0.0"), noMount(), throwsInRender(), readsLibrary(), ...SMALL];

const nav = (page) => page.getByRole("navigation", { name: "Navigation principale" });
const tabs = (page) => page.getByRole("toolbar", { name: "Modules ouverts" });
const slot = (page, id) => page.locator(`[data-module="${id}"]`);
const record = (page, id) =>
  page.evaluate((m) => {
    const r = globalThis.__zvModules?.[m];
    return r ? { mounts: r.mounts, unmounts: r.unmounts, log: r.log } : null;
  }, id);

/** Opens a module page from the sidebar, as a musician does, and waits until it is the visible one. */
async function openFromSidebar(page, name, id) {
  await nav(page).getByRole("link", { name }).click();
  await page.waitForURL(new RegExp(`#/m/${id}$`));
  await slot(page, id).and(page.locator(":not([hidden])")).waitFor();
}

/** Runs storage.set in the page with the module's own SDK: "ok" or the rejection value. */
function storageSet(page, script) {
  return page.evaluate(async (body) => {
    const sdk = globalThis.__zvModules["essai-complet"].sdk;
    try {
      await new Function("sdk", `return (async () => { ${body} })()`)(sdk);
      return "ok";
    } catch (e) {
      return e;
    }
  }, script);
}

describe("module pages", { timeout: 600_000 }, () => {
  let repo, app, browser;
  const ipc = () => jsonLines(join(app.home, "ipc.log")).map((l) => l.cmd);

  before(async () => {
    repo = await startModuleRepo();
    app = await startWithModules(repo, CATALOGUE, { env: { ZORVANE_IPC_LOG: "{home}/ipc.log" } });
    for (const m of CATALOGUE) await installModule(app, m.id);
    browser = await launchBrowser();
  });
  after(async () => {
    await closeAll(browser, app);
    repo?.close();
  });

  it("mounts a module that draws with the page's own library, texts and components; tabs hide, never unmount", async () => {
    const { page, errors, violations } = await openPage(browser, app);
    await openFromSidebar(page, /Module complet/, "essai-complet");
    const mine = slot(page, "essai-complet");
    await mine.getByRole("heading", { name: "Module complet 1.0.0" }).waitFor();
    await mine.getByText("Dernier compte enregistré : aucun").waitFor();
    await mine.getByRole("button", { name: "Ajouter un clic" }).click();
    await mine.getByRole("button", { name: "Ajouter un clic" }).click();
    await mine.getByText("2 clics").waitFor();
    await screenshot(page, "module-mounted");

    // A module declaring only "project.read" is refused the library list, and nothing reaches the back end.
    const listsBefore = ipc().filter((c) => c === "library_list").length;
    await openFromSidebar(page, /Module lecteur/, "essai-lecteur");
    await slot(page, "essai-lecteur").getByText("Le module n'a pas déclaré l'accès « library.read ».").waitFor();
    assert.deepEqual(await page.evaluate(() => globalThis.__zvModules["essai-lecteur"].error), {
      code: "modules.permissionDenied",
      params: { permission: "library.read" },
    });
    assert.equal(ipc().filter((c) => c === "library_list").length, listsBefore);

    // Back through its tab and through another page: the same mount, its view state intact.
    await page.getByRole("link", { name: "Paramètres" }).click();
    await page.waitForURL(/#\/parametres$/);
    await eventually(async () => assert.equal(await mine.isHidden(), true));
    await tabs(page).getByRole("link", { name: "Module complet" }).click();
    await mine.getByText("2 clics").waitFor();
    assert.deepEqual(await record(page, "essai-complet"), { mounts: 1, unmounts: 0, log: ["mount 1.0.0"] });
    assert.deepEqual(await record(page, "essai-lecteur"), { mounts: 1, unmounts: 0, log: ["mount 1.0.0"] });
    assert.deepEqual(errors, []);
    assert.deepEqual(await violations(), []);

    // Its storage survived in the back end: a new page finds the last count.
    await page.context().close();
    const again = await openPage(browser, app, { path: "/#/m/essai-complet" });
    await slot(again.page, "essai-complet").getByText("Dernier compte enregistré : 2").waitFor();
    await again.context.close();
  });

  it("keeps a module's storage within its limits", async () => {
    const { page, context } = await openPage(browser, app, { path: "/#/m/essai-complet" });
    await slot(page, "essai-complet").getByRole("heading", { name: "Module complet 1.0.0" }).waitFor();
    const get = (key) => page.evaluate((k) => globalThis.__zvModules["essai-complet"].sdk.storage.get(k), key);

    assert.equal(
      await storageSet(page, `await sdk.storage.set("k", { a: 1 }); await sdk.storage.set("k", null);`),
      "ok",
    );
    assert.equal(await get("k"), null);
    assert.equal(await storageSet(page, `await sdk.storage.set("k", 0);`), "ok");
    assert.equal(await get("k"), 0);
    assert.equal(await storageSet(page, `await sdk.storage.set("k", undefined);`), "ok");
    assert.equal(await get("k"), null);

    const long = "x".repeat(201);
    assert.deepEqual(await storageSet(page, `await sdk.storage.set("${long}", 1);`), {
      code: "modules.dataTooLarge",
      params: { key: long },
    });
    assert.deepEqual(await storageSet(page, `await sdk.storage.set("", 1);`), {
      code: "modules.dataTooLarge",
      params: { key: "" },
    });
    const accents = "é".repeat(100);
    assert.equal(await storageSet(page, `await sdk.storage.set("${accents}", { ok: true });`), "ok");
    assert.deepEqual(await get(accents), { ok: true });

    // A JSON text of exactly 1 MiB (the quotes included) is kept; one byte more is refused.
    assert.equal(await storageSet(page, `await sdk.storage.set("grand", "a".repeat(1048574));`), "ok");
    assert.equal(
      await page.evaluate(async () => (await globalThis.__zvModules["essai-complet"].sdk.storage.get("grand")).length),
      1048574,
    );
    assert.deepEqual(await storageSet(page, `await sdk.storage.set("grand", "a".repeat(1048575));`), {
      code: "modules.dataTooLarge",
      params: { key: "grand" },
    });
    assert.equal(
      await page.evaluate(async () => (await globalThis.__zvModules["essai-complet"].sdk.storage.get("grand")).length),
      1048574,
    );
    await context.close();
  });

  it("shows a load failure and a crash in their pages while the rest keeps working", async () => {
    const { page, context } = await openPage(browser, app);
    await openFromSidebar(page, /Module sans entrée/, "essai-sans-entree");
    const failed = slot(page, "essai-sans-entree");
    await failed.getByText("Le module ne s'est pas chargé.").waitFor();
    await failed.getByText("Le module ne fournit pas de point d'entrée valide.").waitFor();
    await screenshot(page, "module-load-failure");

    await openFromSidebar(page, /Petit module 1/, "essai-petit-1");
    await openFromSidebar(page, /Module qui plante/, "essai-plante");
    await slot(page, "essai-plante")
      .getByText(
        "Le module s'est arrêté sur une erreur (rendu impossible). Rouvrez la page ; si l'erreur revient, mettez le module à jour ou signalez-la.",
      )
      .waitFor();
    await screenshot(page, "module-crashed");

    await tabs(page).getByRole("link", { name: "Petit module 1" }).click();
    await slot(page, "essai-petit-1").getByText("Petit module 1 monté").waitFor();
    await nav(page).getByRole("link", { name: "Paramètres" }).click();
    await page.getByRole("heading", { name: "Paramètres", level: 1 }).waitFor();
    await context.close();
  });

  it("keeps four pages: a fifth closes the least recently used once and drops its tab", async () => {
    const { page, context } = await openPage(browser, app);
    for (const n of [1, 2, 3, 4]) await openFromSidebar(page, new RegExp(`Petit module ${n}`), `essai-petit-${n}`);
    await tabs(page).getByRole("link", { name: "Petit module 1" }).click();
    await openFromSidebar(page, /Petit module 5/, "essai-petit-5");
    await until(async () => (await tabs(page).getByRole("link").count()) === 4, "four tabs");
    assert.deepEqual(await tabs(page).getByRole("link").allInnerTexts(), [
      "Petit module 1",
      "Petit module 3",
      "Petit module 4",
      "Petit module 5",
    ]);
    // The page leaves a moment after its tab.
    await eventually(async () => {
      assert.equal(await slot(page, "essai-petit-2").count(), 0);
      const counts = [];
      for (const n of [1, 2, 3, 4, 5]) counts.push((await record(page, `essai-petit-${n}`)).unmounts);
      assert.deepEqual(counts, [0, 1, 0, 0, 0]);
    });
    await context.close();
  });

  it("names an unknown module's page and offers the way to the modules", async () => {
    const { page, context } = await openPage(browser, app, { path: "/#/m/inconnu" });
    const unknown = slot(page, "inconnu");
    await unknown.getByRole("heading", { name: "Catalogue de modules", level: 1 }).waitFor();
    await unknown.getByText("Ce module n'est pas installé.").waitFor();
    await unknown.getByText("Installez-le depuis la page Modules pour l'ouvrir ici.").waitFor();
    assert.equal(await unknown.getByRole("link", { name: "Aller aux modules" }).getAttribute("href"), "#/modules");
    await screenshot(page, "module-not-installed");
    await context.close();
  });

  it("reloads an open module after an update, and shows the not-installed page after an uninstall", async () => {
    const { page, context } = await openPage(browser, app);
    const entries = [];
    page.on("request", (r) => {
      if (r.url().includes("/__zorvane/module/essai-complet/")) entries.push(r.url().slice(r.url().indexOf("/ui/")));
    });
    await openFromSidebar(page, /Module complet/, "essai-complet");
    const mine = slot(page, "essai-complet");
    await mine.getByRole("heading", { name: "Module complet 1.0.0" }).waitFor();

    await republish(app, repo, [wellBehaved("1.1.0"), ...CATALOGUE.slice(1)]);
    await installModule(app, "essai-complet");
    await mine.getByRole("heading", { name: "Module complet 1.1.0" }).waitFor();
    assert.deepEqual((await record(page, "essai-complet")).log, ["mount 1.0.0", "unmount 1.0.0", "mount 1.1.0"]);
    assert.deepEqual(entries, ["/ui/index.js?v=1.0.0", "/ui/index.js?v=1.1.0"]);

    const removed = await app.call("module_uninstall", { id: "essai-complet" });
    assert.equal(removed.err, undefined);
    await mine.getByText("Ce module n'est pas installé.").waitFor();
    // The module's clean-up runs after the page that replaces it has been drawn.
    await eventually(async () =>
      assert.deepEqual((await record(page, "essai-complet")).log, [
        "mount 1.0.0",
        "unmount 1.0.0",
        "mount 1.1.0",
        "unmount 1.1.0",
      ]),
    );
    await tabs(page).getByRole("link", { name: "Module complet" }).waitFor();
    await context.close();
  });
});
