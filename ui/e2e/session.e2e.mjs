// What a working session goes through outside the mixer, on the real back end over two starts of the
// program in one home: files and a folder dropped on the window, a project archived and imported as jobs,
// the window's close with unsaved changes, and the autosave offered when the project is opened again.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { jsonLines, launchBrowser, openPage, PATIENCE, screenshot, sineWav, startApp, until } from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-session-"));
const A = join(fixtures, "guitare.wav");
const DROPPED = ["un.wav", "deux.wav", "trois.wav"].map((n) => join(fixtures, n));
const FOLDER = join(fixtures, "prises");
const ZIP = join(fixtures, "repetition.zorvane.zip");
writeFileSync(A, sineWav(4, 196));
DROPPED.forEach((p, i) => writeFileSync(p, sineWav(1, 300 + 100 * i)));
mkdirSync(FOLDER);
writeFileSync(join(FOLDER, "quatre.wav"), sineWav(1, 700));
const script = (name, answers) => {
  const path = join(fixtures, name);
  writeFileSync(path, JSON.stringify(answers));
  return path;
};
const FIRST = script("first.json", { save: [ZIP], open: [ZIP], message: ["Annuler"] });
const SECOND = script("second.json", { message: ["Ne pas enregistrer"] });

describe("a session over two starts of the program", { timeout: 12 * PATIENCE }, () => {
  let app, browser, page, errors, home, project, imported;
  const requests = (cmd) => jsonLines(join(app.home, "ipc.log")).filter((r) => r.cmd === cmd);
  const dialogs = (kind) => jsonLines(join(app.home, "dialogs.log")).filter((d) => d.kind === kind);
  const backEnd = async () => (await app.call("project_current")).ok;
  const go = (hash) => page.evaluate((h) => (location.hash = h), hash);
  /** Opens a project from the projects page by its name button, whose tooltip ends with its path. */
  const openFromList = async (path) => {
    await go("#/projets");
    await page.getByText("2 projets").waitFor();
    await page.locator(`button[title$="${path}"]`).first().click();
  };
  const jobEnd = (kind) =>
    until(async () => {
      const j = (await app.call("jobs_list")).ok.find((x) => x.kind === kind);
      return j && ["done", "failed", "cancelled"].includes(j.state) ? j : null;
    }, `the end of ${kind}`);
  const start = async (dialogScript) => {
    app = await startApp({
      home,
      env: {
        ZORVANE_DIALOG_SCRIPT: dialogScript,
        ZORVANE_DIALOG_LOG: "{home}/dialogs.log",
        ZORVANE_IPC_LOG: "{home}/ipc.log",
      },
    });
    home = app.home;
  };
  const show = async (path = "/") => ({ page, errors } = await openPage(browser, app, { path }));
  /** Ends the program as a closed window does, keeping its home for the next start. */
  const stop = async () => {
    await page.context().close();
    const code = await app.close();
    for (const log of ["ipc.log", "dialogs.log"]) rmSync(join(home, log), { force: true });
    return code;
  };

  before(async () => {
    browser = await launchBrowser();
    await start(FIRST);
    assert.ok((await app.call("library_import", { paths: [A] })).ok !== undefined);
    await until(async () => (await app.call("library_list")).ok?.length === 1, "the WAV in the library");
    project = (await app.call("project_create", { name: "Répétition" })).ok;
    const [file] = (await app.call("library_list")).ok;
    assert.equal((await app.call("project_add_tracks", { fileIds: [file.id] })).ok.document.tracks.length, 1);
    await app.call("project_save");
    await show();
  });
  after(async () => {
    await browser?.close();
    if (app) {
      await app.close();
      app.remove();
    }
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("a drop of three files and a folder on the home page imports the four paths at once and opens the drawer", async () => {
    const paths = [...DROPPED, FOLDER];
    const before = requests("library_import").length;
    // The page subscribes to the window's drag events once it has booted: a drag sent before that is
    // lost, as none can come from a real window then. Enter again until the overlay shows.
    await until(
      () => requests("plugin:event|listen").some((r) => r.args?.event === "window:dragDrop"),
      "the page listening for drops",
    );
    await until(async () => {
      app.send({ shell: "dragEnter", paths });
      return page.getByText("Déposez pour importer").isVisible();
    }, "the drop overlay");
    app.send({ shell: "drop", paths });
    await page.getByText("Déposez pour importer").waitFor({ state: "detached" });
    // The log holds the test's own requests too: the page's are those after the drop.
    await until(() => requests("library_import").length === before + 1, "the import");
    assert.deepEqual(requests("library_import")[before].args, { paths });
    // The rows appear one by one as each file's import ends, in no set order: every one is awaited.
    const drawer = page.getByRole("complementary", { name: "Bibliothèque" });
    for (const name of ["un.wav", "deux.wav", "trois.wav", "quatre.wav"])
      await drawer.getByText(name, { exact: true }).waitFor();
    assert.equal((await app.call("library_list")).ok.length, 5);
    await page.getByRole("button", { name: "Fermer la bibliothèque" }).click();
  });

  it("exports the project as an archive and imports it back, both as jobs", async () => {
    await go("#/projets");
    await page.getByRole("button", { name: "Actions pour Répétition" }).click();
    await page.getByRole("menuitem", { name: "Exporter avec les fichiers audio" }).click();
    assert.equal((await jobEnd("project.export")).state, "done");
    assert.ok(existsSync(ZIP));
    const [save] = dialogs("save");
    assert.deepEqual(save.args, {
      title: "Exporter avec les fichiers audio",
      defaultPath: "Répétition.zorvane.zip",
      filters: [{ name: "Archive de projet ZORVANE", extensions: ["zip"] }],
    });
    assert.deepEqual(requests("project_export")[0].args, { path: project.path, dest: ZIP, withSources: true });

    await page.getByRole("button", { name: "Importer une archive" }).click();
    const kinds = async () => (await app.call("jobs_list")).ok.map((j) => j.kind);
    const importKind = await until(
      async () => (await kinds()).find((k) => k.startsWith("project.") && k !== "project.export"),
      "the import job",
    );
    assert.equal((await jobEnd(importKind)).state, "done");
    assert.equal(dialogs("open")[0].args.title, "Importer une archive");
    await page.getByText("2 projets").waitFor();
    imported = (await app.call("projects_list")).ok.find((p) => p.path !== project.path);
    assert.equal(imported.trackCount, 1);
  });

  it("closing the window with unsaved changes asks; « Annuler » keeps the window and the project", async () => {
    await go("#/studio");
    const master = page.getByRole("slider", { name: "Volume du projet" });
    await master.focus();
    await page.keyboard.press("ArrowLeft");
    await until(async () => (await backEnd()).document.masterDb === -0.5, "the edit");
    app.send({ shell: "close" });
    await until(() => dialogs("message").length === 1, "the question");
    assert.deepEqual(dialogs("message")[0].args, {
      title: "Modifications non enregistrées",
      message: "Enregistrer les modifications de « Répétition » ?",
      kind: "warning",
      buttons: ["Enregistrer", "Ne pas enregistrer", "Annuler"],
    });
    await page.waitForTimeout(500);
    assert.equal(app.proc.exitCode, null);
    assert.equal(requests("project_close").length, 0);
    assert.equal((await backEnd()).dirty, true);
    assert.deepEqual(errors, []);
  });

  it("after a start without saving, opening the project offers its autosave, and opening another keeps the offer", async () => {
    // The window goes without the page's close: the program leaves the unsaved edit in the autosave.
    await stop();
    await start(SECOND);
    await show("/#/projets");
    await openFromList(project.path);
    await page.waitForURL(/#\/studio$/);
    const banner = page.getByText(/^ZORVANE s'est fermé sans enregistrer ce projet\./);
    await banner.waitFor();
    await screenshot(page, "studio-recovery");
    assert.notEqual((await backEnd()).recoverable, null);
    // Another project: the first, clean but with its offer pending, closes without throwing the offer away.
    await openFromList(imported.path);
    await page.waitForURL(/#\/studio$/);
    await until(async () => (await backEnd())?.path === imported.path, "the other project open");
    assert.deepEqual(
      requests("project_close").map((r) => r.args),
      [{ discard: false }],
    );
    await openFromList(project.path);
    await banner.waitFor();
    await page.getByRole("button", { name: "Récupérer les modifications" }).click();
    await banner.waitFor({ state: "detached" });
    const view = await backEnd();
    assert.equal(view.document.masterDb, -0.5);
    assert.equal(view.recoverable, null);
  });

  it("closing with « Ne pas enregistrer » closes the project with discard and ends the program", async () => {
    assert.equal((await backEnd()).dirty, true);
    app.send({ shell: "close" });
    assert.equal(await app.exited, 0);
    assert.deepEqual(
      dialogs("message").map((d) => d.answer),
      ["Ne pas enregistrer"],
    );
    assert.deepEqual(requests("project_close").at(-1).args, { discard: true });
    assert.deepEqual(errors, []);
  });
});
