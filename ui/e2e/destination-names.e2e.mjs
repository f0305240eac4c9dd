// A destination whose name the disk cannot hold, on the real back end: a name of 238 characters, 23 of
// them accented, is 261 bytes where a Linux file system takes 255 for one name. The mix export and the
// archive export, the page's two save dialogs, say that the name is too long and what the limit is, in
// words a musician follows, instead of blaming the folder or the extension; the same name a little
// shorter is written. Dialogs are answered from a script.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  closeAll,
  importToLibrary,
  openMixExport,
  openStudioWith,
  PATIENCE,
  screenshot,
  sineWav,
  startApp,
  until,
} from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-destination-names-"));
const SOURCE = join(fixtures, "Guitare.wav");
writeFileSync(SOURCE, sineWav(2, 196));
/** A name of 23 "é" then plain letters, `bytes` long in UTF-8 with its extension. */
const named = (bytes, ext) => `${"é".repeat(23)}${"a".repeat(bytes - 46 - 1 - ext.length)}.${ext}`;
const LONG_MIX = join(fixtures, named(261, "wav"));
const LONG_ARCHIVE = join(fixtures, named(261, "zip"));
const MIX = join(fixtures, named(255, "wav"));
assert.equal(named(261, "wav").length, 238);
writeFileSync(join(fixtures, "dialogs.json"), JSON.stringify({ save: [LONG_MIX, MIX, LONG_ARCHIVE] }));
const TOO_LONG =
  "Nom de fichier trop long : le disque en accepte 255 signes au plus, et celui-ci en compte 261 (une lettre " +
  "accentuée compte pour deux). Choisissez un nom plus court.";

describe("a destination named longer than the disk takes", { timeout: 8 * PATIENCE }, () => {
  let app, browser, page, errors;

  before(async () => {
    app = await startApp({ env: { ZORVANE_DIALOG_SCRIPT: join(fixtures, "dialogs.json") } });
    const [file] = await importToLibrary(app, [SOURCE]);
    ({ browser, page, errors } = await openStudioWith(app, "Maquette", [file.id]));
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("the mix export says the name is too long, then writes the file under a name that fits", async () => {
    const dialog = await openMixExport(page);
    await dialog.getByRole("button", { name: "Exporter…" }).click();
    const refusal = dialog.getByRole("alert");
    await refusal.getByText(TOO_LONG, { exact: true }).waitFor();
    assert.doesNotMatch(await refusal.textContent(), /Destination refusée|dossier existant/);
    // Nothing cut off: the whole sentence shows at the window's smallest size and at its usual one.
    for (const [width, height] of [
      [1100, 680],
      [1440, 900],
    ]) {
      await page.setViewportSize({ width, height });
      const message = refusal.locator(".error-banner__message");
      await until(
        () => message.evaluate((el) => el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight),
        `the refusal whole at ${width}×${height}`,
      );
      await screenshot(page, `destination-name-mix-${width}x${height}`);
    }

    await dialog.getByRole("button", { name: "Exporter…" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".export-notice").filter({ hasText: "Export terminé" }).waitFor();
    assert.ok(existsSync(MIX), "255 bytes are a name the disk takes");
  });

  it("the archive export from « Mes projets » says the name is too long", async () => {
    await page.evaluate(() => (location.hash = "#/projets"));
    await page.getByRole("heading", { name: "Mes projets" }).waitFor();
    await page.getByRole("button", { name: "Actions pour Maquette" }).click();
    await page.getByRole("menuitem", { name: "Exporter sans les fichiers audio" }).click();
    const refusal = page.locator("main").getByRole("alert");
    await refusal.getByText(TOO_LONG, { exact: true }).waitFor();
    assert.doesNotMatch(await refusal.textContent(), /introuvable|dossier existant/);
    await screenshot(page, "destination-name-archive");
    const jobs = (await app.call("jobs_list")).ok;
    assert.equal(jobs.filter((j) => j.kind === "project.export").length, 0, "no archive job was queued");
    assert.deepEqual(errors, []);
  });
});
