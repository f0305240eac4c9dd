// Every page at the window's smallest size (1100 x 680) and at its opening size (1440 x 900), on the real
// back end, with long texts: a 120-character project name with 32 tracks, a 120-character version name, a
// long file name, an import running. On each screen no text is cut without its whole text as a tooltip,
// and no control is pushed out of its panel or of the window. Screenshots: layout-<screen>-<width>.png.
import assert from "node:assert/strict";
import { linkSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, openPage, PATIENCE, screenshot, sineWav, startApp, until } from "./harness.mjs";

const NAME =
  "Session d'enregistrement du quatuor à cordes, premier mouvement, prise définitive avec toutes les corrections du chef".padEnd(
    120,
    ".",
  );
const VERSION =
  "Version envoyée au label après la troisième relecture des paroles, avec la basse refaite et le refrain doublé en fin".padEnd(
    120,
    ".",
  );
const SIZES = [
  { width: 1100, height: 680 },
  { width: 1440, height: 900 },
];

const fixtures = mkdtempSync(join(tmpdir(), "zv-layout-"));
const LONG_FILE = join(
  fixtures,
  "Très longue prise de guitare acoustique enregistrée dans le salon un dimanche matin de novembre.wav",
);
writeFileSync(LONG_FILE, sineWav(3, 220));
const TAKES = join(fixtures, "prises");
mkdirSync(TAKES);
const take = join(fixtures, "prise.wav");
writeFileSync(take, sineWav(1, 330));
for (let i = 0; i < 3000; i++) linkSync(take, join(TAKES, `prise-${String(i).padStart(4, "0")}.wav`));

/** In the page: texts cut without a tooltip, and controls outside their panel or the window. */
function defects() {
  // Shown to the user: a size, not hidden, and no transparent ancestor (controls that appear on hover).
  const visible = (e) => {
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || getComputedStyle(e).visibility === "hidden" || e.closest("[hidden]"))
      return false;
    for (let p = e; p !== null; p = p.parentElement) if (getComputedStyle(p).opacity === "0") return false;
    return true;
  };
  const label = (e) =>
    `${e.tagName.toLowerCase()}.${[...e.classList].join(".")} « ${e.textContent.trim().slice(0, 40)} »`;
  const out = [];
  for (const e of document.querySelectorAll("body *")) {
    if (!visible(e) || getComputedStyle(e).textOverflow !== "ellipsis") continue;
    if (e.scrollWidth <= e.clientWidth + 1) continue;
    const text = e.textContent.trim();
    const tip = e.closest("[title]")?.getAttribute("title") ?? "";
    if (!tip.includes(text)) out.push(`cut without tooltip: ${label(e)}`);
  }
  // A field's hint, shown whole while the field is empty. Written into the field for a moment, it
  // overflows where the hint would be cut; a measure of the text alone misses the room a search field
  // keeps for its clear button.
  for (const e of document.querySelectorAll("input[placeholder]")) {
    if (!visible(e) || e.value !== "") continue;
    e.value = e.placeholder;
    const cut = e.scrollWidth > e.clientWidth;
    e.value = "";
    if (cut) out.push(`hint cut: ${label(e)} « ${e.placeholder} »`);
  }
  // A popover keeps off the window's edges.
  for (const e of document.querySelectorAll(".popover")) {
    if (!visible(e)) continue;
    const r = e.getBoundingClientRect();
    if (r.left < 8 || r.right > innerWidth - 8) out.push(`against the window's edge: ${label(e)}`);
  }
  for (const e of document.querySelectorAll("button, a[href], input, select, [role=checkbox]")) {
    if (!visible(e)) continue;
    const r = e.getBoundingClientRect();
    if (r.left < -0.5 || r.right > innerWidth + 0.5) out.push(`outside the window: ${label(e)}`);
    for (let p = e.parentElement; p !== null && p !== document.body; p = p.parentElement) {
      const s = getComputedStyle(p);
      const box = p.classList.contains("popover") || p.getAttribute("role") === "dialog" || s.overflowX !== "visible";
      // A container that scrolls sideways holds more than it shows, on purpose.
      if (!box || s.overflowX === "auto" || s.overflowX === "scroll") continue;
      const b = p.getBoundingClientRect();
      if (r.left < b.left - 0.5 || r.right > b.right + 0.5) {
        out.push(`pushed out of ${label(p)}: ${label(e)}`);
        break;
      }
    }
  }
  return out;
}

describe("every page with long texts, at the smallest and the opening size", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors;
  // What the user sees once the opening sheets and dialogs have come to rest.
  const settled = () =>
    page.evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
          .map((a) => a.finished.catch(() => undefined)),
      ),
    );
  const shot = async (name, width) => {
    await settled();
    await screenshot(page, `layout-${name}-${width}`);
    assert.deepEqual(await page.evaluate(defects), [], `${name} at ${width} px`);
  };
  // A page taller than the area, one screenful at a time: -2, -3… below the first.
  const shotScrolled = async (name, width) => {
    await shot(name, width);
    const main = page.locator(".layout__main");
    const { height, client } = await main.evaluate((e) => ({ height: e.scrollHeight, client: e.clientHeight }));
    for (let part = 2, top = client; top < height; part++, top += client) {
      await main.evaluate((e, y) => (e.scrollTop = y), top);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await screenshot(page, `layout-${name}-${width}-${part}`);
    }
    await main.evaluate((e) => (e.scrollTop = 0));
  };
  const go = async (hash, ready) => {
    await page.evaluate((h) => (location.hash = h), hash);
    await ready();
    // Layout settled: two frames after the content is there.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  };

  before(async () => {
    writeFileSync(join(fixtures, "dialogs.json"), JSON.stringify({ message: ["Ne pas enregistrer"] }));
    app = await startApp({ env: { ZORVANE_DIALOG_SCRIPT: join(fixtures, "dialogs.json") } });
    await app.call("library_import", { paths: [LONG_FILE] });
    const [file] = await until(async () => {
      const list = (await app.call("library_list")).ok;
      return list?.length === 1 && list;
    }, "the long file in the library");
    await app.call("project_create", { name: NAME });
    await app.call("project_add_tracks", { fileIds: Array(32).fill(file.id) });
    await app.call("project_version_create", { label: VERSION });
    // Loaded in the player: its long name in the transport bar and among the home page's recent files.
    assert.ok((await app.call("player_load", { id: file.id, autoplay: false })).ok !== undefined);
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { viewport: SIZES[0] }));
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("a running import's step is never cut, even in the home page's narrow column", async () => {
    const job = (await app.call("library_import", { paths: [TAKES] })).ok;
    const row = page.locator(".home .job-row");
    await row.getByText(/restantes/).waitFor({ timeout: PATIENCE });
    const status = row.locator(".job-row__status > span").first();
    assert.match(await status.textContent(), /^Lecture des fichiers — \d+ %$/);
    assert.ok(await status.evaluate((e) => e.scrollWidth <= e.clientWidth + 1), "the step is cut");
    // Its texts keep off the panel's edges.
    const margins = await row.evaluate((e) => {
      const panel = e.closest(".panel").getBoundingClientRect();
      const title = e.querySelector(".job-row__title").getBoundingClientRect();
      const times = e.querySelector(".job-row__status > span:last-child").getBoundingClientRect();
      return [title.left - panel.left, panel.right - times.right];
    });
    assert.ok(
      margins.every((m) => m >= 8),
      `the row's texts ${margins.join(" and ")} px from the panel's edges`,
    );
    await row.scrollIntoViewIfNeeded();
    await shot("home-import", 1100);
    await app.call("job_cancel", { id: job });
  });

  for (const size of SIZES) {
    it(`every page at ${size.width} x ${size.height}`, async () => {
      await page.setViewportSize(size);
      const heading = (name) => () => page.getByRole("heading", { name, level: 1 }).waitFor();
      await go("#/", heading("Bienvenue dans ZORVANE"));
      await page.locator(".home__welcome-title", { hasText: NAME.slice(0, 30) }).waitFor();
      // The name takes two lines at most.
      const lines = await page.locator(".home__welcome-title").evaluate((e) => {
        const s = getComputedStyle(e);
        return e.getBoundingClientRect().height / (parseFloat(s.lineHeight) || parseFloat(s.fontSize) * 1.25);
      });
      assert.ok(lines <= 2.1, `${lines} lines`);
      await page.locator(".home").getByText("32 pistes", { exact: false }).first().waitFor();
      await page
        .locator(".home")
        .getByText(/^Très longue prise/)
        .waitFor();
      await shotScrolled("home", size.width);
      // The jobs popover, with the import stopped above.
      await page.locator(".jobs-indicator").click();
      await page.locator(".jobs-popover .job-row").first().waitFor();
      await shot("traitements", size.width);
      await page.keyboard.press("Escape");

      await page.getByRole("button", { name: "Bibliothèque", exact: true }).click();
      const drawer = page.getByRole("complementary", { name: "Bibliothèque" });
      await drawer.getByRole("searchbox").fill("longue");
      await drawer.getByText(/^Très longue prise/).waitFor();
      await shot("drawer", size.width);
      await drawer.getByRole("searchbox").fill("");
      await page.getByRole("button", { name: "Fermer la bibliothèque" }).click();

      await go("#/projets", heading("Mes projets"));
      // The open project as it stands: 32 tracks, not the last saved file's none.
      await page
        .locator(".project-card--open")
        .getByText(/^32 pistes/)
        .waitFor();
      await shot("projets", size.width);
      await page.getByRole("radio", { name: "Liste" }).click();
      await shot("projets-liste", size.width);
      await page.getByRole("radio", { name: "Grille" }).click();

      await go("#/studio", () => page.getByRole("slider", { name: "Timeline du projet" }).waitFor());
      assert.equal(await page.locator(".studio__name").evaluate((e) => e.getClientRects().length), 1);
      await shot("studio", size.width);
      await page.getByRole("button", { name: "Vitesse et tonalité" }).click();
      await page.getByRole("slider", { name: "Tonalité" }).waitFor();
      await shot("studio-tempo", size.width);
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Versions" }).click();
      const restore = page.locator(".versions").getByRole("button", { name: "Restaurer" });
      await restore.first().waitFor();
      await shot("studio-versions", size.width);
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Ajouter des pistes" }).first().click();
      await page.getByRole("dialog").getByRole("checkbox").first().waitFor();
      await shot("studio-ajouter", size.width);
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Exporter l'audio" }).click();
      await page.getByRole("dialog").getByText("32 sur 32").waitFor();
      await shot("studio-export", size.width);
      await page.keyboard.press("Escape");

      await go("#/modules", () => page.getByRole("heading", { name: "À venir" }).waitFor());
      // The catalogue's date in the interface's language, not the browser's.
      assert.match(
        await page.locator(".modules__date").textContent(),
        /^Catalogue du \d{1,2} [a-zéû]+ \d{4} à \d{2}:\d{2}$/,
      );
      await shot("modules", size.width);
      await page.locator(".module-planned").first().click();
      await page.getByRole("dialog").waitFor();
      await shot("modules-fiche", size.width);
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
      await go("#/m/brindle-deck", heading("Brindle Deck"));
      // Planned: nothing can be installed yet, and the page does not pretend it can.
      await page.getByText("Ce module n'est pas encore publié.").waitFor();
      assert.equal(await page.getByText(/Installez-le/).count(), 0);
      await shot("module-prevu", size.width);
      await go("#/parametres", heading("Paramètres"));
      await shotScrolled("parametres", size.width);
      await go("#/parametres/licences", () =>
        page.getByRole("searchbox", { name: "Rechercher un composant ou une licence" }).waitFor(),
      );
      await shot("licences", size.width);
      await go("#/aide", heading("Guide de ZORVANE"));
      await shotScrolled("aide", size.width);
      await go("#/aide/modules/brindle-deck", heading("Brindle Deck"));
      await shot("aide-module", size.width);
      await go("#/nulle-part", () => page.getByText(/./).first().waitFor());
      await shot("introuvable", size.width);
    });
  }

  it("below the smallest size the layout keeps it and scrolls, rather than squeezing the studio", async () => {
    await page.setViewportSize({ width: 900, height: 560 });
    await go("#/studio", () => page.getByRole("slider", { name: "Timeline du projet" }).waitFor());
    const box = await page.locator(".layout").boundingBox();
    assert.deepEqual([box.width, box.height], [1100, 680]);
    const timeline = await page.locator(".timeline").boundingBox();
    assert.ok(timeline.height >= 240, `timeline ${timeline.height} px high`);
    await screenshot(page, "layout-studio-900");
    assert.deepEqual(errors, []);
  });

  it("the studio without an open project, at both sizes", async () => {
    await page.setViewportSize(SIZES[0]);
    await page.getByRole("button", { name: "Fermer le projet" }).click();
    await page.waitForURL(/#\/projets$/);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await go("#/studio", () => page.getByText("Aucun projet ouvert.").waitFor());
      // The closed project is offered again, its long name cut with its tooltip.
      await page.locator(".studio__recent-name", { hasText: NAME.slice(0, 30) }).waitFor();
      await shot("studio-vide", size.width);
    }
    assert.deepEqual(errors, []);
  });
});
