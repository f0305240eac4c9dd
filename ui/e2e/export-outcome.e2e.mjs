// What a mix export tells the musician, on the real back end: a refused destination is said once, in the
// dialog that asked, and stays with that project; a mix that clipped is not announced clean: the studio's
// notice and the jobs list say how many samples clipped, in the warning colour. Dialogs are answered from
// a script; the notice is photographed at the window's smallest and usual sizes.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, openMixExport, openStudioWith, PATIENCE, screenshot, sineWav, startApp, until } from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-export-outcome-"));
// Five loud tracks at 0 dB: their sum goes past full scale.
const SOURCES = [110, 165, 220, 275, 330].map((hz, i) => {
  const path = join(fixtures, `piste ${i + 1}.wav`);
  writeFileSync(path, sineWav(2, hz));
  return path;
});
const MISSING_FOLDER = join(fixtures, "dossier-inexistant", "mix.wav");
const MIX = join(fixtures, "Répétition mix.wav");
writeFileSync(join(fixtures, "dialogs.json"), JSON.stringify({ save: [MISSING_FOLDER, MIX] }));
const REFUSAL = /^Destination refusée/;
const CLIPPED =
  /^\d[\d\u202f]* échantillons ont saturé \(crête à \+\d+,\d dB\)\. Baissez le volume du projet, puis exportez à nouveau\.$/;

describe("what a mix export tells", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors;
  const openExport = () => openMixExport(page);
  // The colour the theme gives to warnings, as the page computes it.
  const warningColour = () =>
    page.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.color = "var(--warning)";
      document.body.append(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return colour;
    });

  before(async () => {
    app = await startApp({ env: { ZORVANE_DIALOG_SCRIPT: join(fixtures, "dialogs.json") } });
    await app.call("library_import", { paths: SOURCES });
    const files = await until(async () => {
      const list = (await app.call("library_list")).ok;
      return list?.length === SOURCES.length && list;
    }, "the five WAVs in the library");
    await app.call("project_create", { name: "Autre projet" });
    ({ browser, page, errors } = await openStudioWith(
      app,
      "Répétition",
      files.map((f) => f.id),
    ));
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("a refused destination is said once, in the dialog, and does not follow to another project", async () => {
    const dialog = await openExport();
    await dialog.getByRole("button", { name: "Exporter…" }).click();
    await dialog.getByRole("alert").filter({ hasText: REFUSAL }).waitFor();
    // Seen, not only announced: the studio behind the dialog is hidden from assistive technology.
    const refusal = page.getByText(REFUSAL);
    assert.equal(await refusal.count(), 1, "the refusal shows once, not again behind the dialog");
    assert.match(await refusal.textContent(), /dossier-inexistant/);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Exporter l'audio" }).waitFor();
    assert.equal(await page.getByText(REFUSAL).count(), 0, "closed with its dialog");

    await page.evaluate(() => (location.hash = "#/projets"));
    await page.getByRole("heading", { name: "Mes projets" }).waitFor();
    assert.equal(await page.getByText(REFUSAL).count(), 0, "not on Mes projets");
    await page.getByRole("button", { name: "Autre projet", exact: true }).click();
    await page.getByText("Ce projet n'a pas encore de piste.").waitFor();
    assert.equal(await page.getByText(REFUSAL).count(), 0, "not on another project");

    await page.evaluate(() => (location.hash = "#/projets"));
    await page.getByRole("button", { name: "Répétition", exact: true }).click();
    await page.getByRole("slider", { name: "Timeline du projet" }).waitFor();
    assert.equal(await page.getByText(REFUSAL).count(), 0, "not when its project opens again");
  });

  it("a mix that clipped says so beside its path, and in the jobs list", async () => {
    const dialog = await openExport();
    await dialog.getByRole("button", { name: "Exporter…" }).click();
    await dialog.waitFor({ state: "detached" });
    const notice = page.locator(".export-notice").filter({ hasText: "Export terminé" });
    await notice.waitFor();
    assert.equal(await notice.locator(".export-notice__text").textContent(), `Export terminé : ${MIX}`);
    const warning = notice.locator(".export-notice__warning");
    assert.equal(await warning.count(), 1);
    assert.match(await warning.textContent(), CLIPPED);
    const colour = await warningColour();
    assert.equal(await warning.evaluate((el) => getComputedStyle(el).color), colour);
    assert.equal(await notice.locator(".export-notice__icon").evaluate((el) => getComputedStyle(el).color), colour);
    assert.equal(readFileSync(MIX).subarray(0, 4).toString(), "RIFF");

    // Nothing cut off: the notice's texts fit it at the window's smallest size and at its usual one.
    for (const [width, height] of [
      [1100, 680],
      [1440, 900],
    ]) {
      await page.setViewportSize({ width, height });
      await until(
        () => warning.evaluate((el) => el.scrollWidth <= el.clientWidth && el.getBoundingClientRect().width > 0),
        `the warning fitting at ${width}×${height}`,
      );
      await screenshot(page, `export-clipped-${width}x${height}`);
    }

    await page.locator(".jobs-indicator").click();
    const popover = page.locator(".jobs-popover");
    const row = popover.locator(".job-row").filter({ hasText: "Export audio d'un projet" });
    const rowWarning = row.locator(".job-row__warning");
    await rowWarning.waitFor();
    assert.equal(await rowWarning.textContent(), await warning.textContent());
    assert.equal(await rowWarning.evaluate((el) => getComputedStyle(el).color), colour);
    assert.equal(await row.locator(".badge").textContent(), "Terminé");
    assert.match(await row.locator(".badge").getAttribute("class"), /badge--warning/);
    await screenshot(page, "export-clipped-jobs");
    await page.keyboard.press("Escape");
    assert.deepEqual(errors, []);
  });
});
