// A project from the projects page to the studio on the real back end: created through its dialog, a
// generated WAV added as a track, the master fader moved by keys and by a drag, saved, undone and redone.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  closeAll,
  eventually,
  jsonLines,
  launchBrowser,
  openPage,
  PATIENCE,
  screenshot,
  sineWav,
  startApp,
  until,
} from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-project-"));
const WAV = join(fixtures, "la-440.wav");
writeFileSync(WAV, sineWav(6, 440));

describe("a project from the projects page to the studio", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors;
  const applies = () => jsonLines(join(app.home, "ipc.log")).filter((r) => r.cmd === "project_apply");
  const backEnd = async () => (await app.call("project_current")).ok;
  const masterIs = (db, what) => until(async () => (await backEnd())?.document.masterDb === db, what);
  const master = () => page.getByRole("slider", { name: "Volume du projet" });

  before(async () => {
    app = await startApp({ env: { ZORVANE_IPC_LOG: "{home}/ipc.log" } });
    assert.ok((await app.call("library_import", { paths: [WAV] })).ok !== undefined);
    await until(async () => (await app.call("library_list")).ok?.length === 1, "the WAV in the library");
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app));
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("creates a project through « Nouveau projet » and lands in its empty studio", async () => {
    await page.getByRole("link", { name: "Studio", exact: true }).click();
    await page.waitForURL(/#\/projets$/);
    await page.getByText("Aucun projet pour l'instant.").waitFor();
    await page.getByRole("button", { name: "Nouveau projet" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByLabel("Nom du projet").fill("Maquette d'été");
    await dialog.getByRole("button", { name: "Créer" }).click();
    await page.waitForURL(/#\/studio$/);
    await page.locator(".studio__name", { hasText: "Maquette d'été" }).waitFor();
    await page.getByText("Ce projet n'a pas encore de piste.").waitFor();
    assert.equal((await backEnd()).document.name, "Maquette d'été");
    await screenshot(page, "studio-empty");
  });

  it("adds the library's WAV as a track with its own faders", async () => {
    await page.getByRole("button", { name: "Ajouter des pistes" }).first().click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("checkbox").first().click();
    await dialog.getByRole("button", { name: "Ajouter 1 piste" }).click();
    await page.getByRole("slider", { name: /^Volume de / }).waitFor();
    const view = await backEnd();
    assert.equal(view.document.tracks.length, 1);
    assert.equal(await page.getByRole("slider", { name: /^Volume de / }).getAttribute("aria-valuetext"), "0,0 dB");
  });

  it("three arrow keys are three edits without a gesture; a drag is many edits of one gesture", async () => {
    await master().focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowLeft");
    await masterIs(-1.5, "three half-dB steps down");
    assert.deepEqual(
      applies().map((r) => r.args.gesture),
      [null, null, null],
    );
    await eventually(async () => assert.equal(await master().getAttribute("aria-valuetext"), "\u22121,5 dB"));

    const box = await master().boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * 0.5, y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + box.width * (0.5 + i * 0.03), y);
    await page.mouse.up();
    await until(async () => {
      const shown = Number(await master().inputValue());
      const db = (await backEnd()).document.masterDb;
      return db === shown && db > -1.5 ? db : null;
    }, "the drag's last value in the back end");
    const gestures = applies()
      .slice(3)
      .map((r) => r.args.gesture);
    assert.ok(gestures.length >= 2, `one apply per value of the drag, got ${gestures.length}`);
    assert.equal(new Set(gestures).size, 1);
    assert.match(gestures[0], /^Volume du projet:\d+(\.\d+)?$/);
  });

  it("saves: the status says « Enregistré »", async () => {
    await page.getByRole("button", { name: "Enregistrer", exact: true }).click();
    await page.locator(".save-status", { hasText: /^Enregistré/ }).waitFor();
    assert.equal((await backEnd()).dirty, false);
    await eventually(async () =>
      assert.equal(await page.getByRole("button", { name: "Enregistrer", exact: true }).isDisabled(), true),
    );
  });

  it("one undo takes back the whole drag, each arrow key needs its own, redo brings them back", async () => {
    const undo = page.getByRole("button", { name: "Annuler", exact: true });
    const redo = page.getByRole("button", { name: "Rétablir", exact: true });
    await undo.click();
    await masterIs(-1.5, "the drag undone in one step");
    await page.locator(".save-status", { hasText: "Modifications non enregistrées" }).waitFor();
    for (const db of [-1, -0.5, 0]) {
      await undo.click();
      await masterIs(db, `undo to ${db} dB`);
    }
    await redo.click();
    await masterIs(-0.5, "redo of the first key");
    await until(async () => (await master().getAttribute("aria-valuetext")) === "\u22120,5 dB", "the fader follows");
    await screenshot(page, "studio-tracks");
  });

  it("the projects page lists the open project, badged and bordered, in grid and list", async () => {
    // With a project open the sidebar's Studio leads to it; the projects are one click from the home page.
    await page.getByRole("link", { name: "Accueil", exact: true }).click();
    await page.locator(".home__welcome").getByRole("button", { name: "Voir mes projets" }).click();
    await page.waitForURL(/#\/projets$/);
    const card = page.locator(".project-card--open");
    await card.getByText("Ouvert").waitFor();
    await card.getByText(/^1 piste/).waitFor();
    await screenshot(page, "projects-grid");
    await page.getByRole("radio", { name: "Liste" }).click();
    await page.getByRole("table").getByRole("button", { name: "Maquette d'été", exact: true }).waitFor();
    await screenshot(page, "projects-list");
    // Opening the open project goes to the studio without a prompt.
    await page.getByRole("table").getByRole("button", { name: "Maquette d'été", exact: true }).click();
    await page.waitForURL(/#\/studio$/);
    assert.deepEqual(errors, []);
  });
});
