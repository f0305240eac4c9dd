// How a mix export goes, as the studio shows it on the real back end: the dialog names the system's ffmpeg
// that encodes; an export refused by the system says it failed, which file in which folder and why, in
// French, and marks the jobs button until the list is opened; one that succeeds says where the file is
// and shows it in the file manager. Dialogs are answered from a script.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, openPage, PATIENCE, screenshot, sineWav, startApp, until } from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-export-"));
const SOURCE = join(fixtures, "basse.wav");
const MIX = join(fixtures, "mix final.wav");
// sysfs takes no new file, even from root: the system refuses the write. procfs neither, and says so as
// "No such file or directory" of a folder that is there.
const REFUSED = "/sys/mix.wav";
const NOT_FOUND = "/proc/Mix final.wav";
writeFileSync(SOURCE, sineWav(2, 110));
writeFileSync(join(fixtures, "dialogs.json"), JSON.stringify({ save: [REFUSED, NOT_FOUND, MIX] }));

describe("the end of a mix export", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors;
  const exportOnce = async () => {
    await page.getByRole("button", { name: "Exporter l'audio" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Exporter…" }).click();
    await dialog.waitFor({ state: "detached" });
  };

  before(async () => {
    app = await startApp({
      env: {
        ZORVANE_DIALOG_SCRIPT: join(fixtures, "dialogs.json"),
        ZORVANE_TEST_REVEAL_LOG: "{home}/reveal.log",
      },
    });
    assert.ok((await app.call("library_import", { paths: [SOURCE] })).ok !== undefined);
    const [file] = await until(async () => {
      const list = (await app.call("library_list")).ok;
      return list?.length === 1 && list;
    }, "the WAV in the library");
    await app.call("project_create", { name: "Maquette" });
    await app.call("project_add_tracks", { fileIds: [file.id] });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/studio" }));
    await page.getByRole("slider", { name: "Timeline du projet" }).waitFor();
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("the dialog names the ffmpeg that encodes: the system's, with its version and path", async () => {
    const { ffmpeg } = (await app.call("convert_view")).ok;
    assert.equal(ffmpeg?.system, true, "the machine's ffmpeg is found on the PATH");
    await page.getByRole("button", { name: "Exporter l'audio" }).click();
    const dialog = page.getByRole("dialog");
    const note = dialog.locator(".export__encoder");
    await note.waitFor();
    assert.equal(
      await note.textContent(),
      `Les formats autres que WAV sont encodés par ffmpeg du système ${ffmpeg.version} (${ffmpeg.path}).`,
    );
    await screenshot(page, "export-system-ffmpeg");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("a refused write says the export failed and why, in French, and marks the jobs button", async () => {
    await exportOnce();
    const notice = page.getByRole("alert").filter({ hasText: "L'export a échoué." });
    await notice.waitFor();
    assert.equal(
      await notice.locator(".export-notice__text").textContent(),
      "L'export a échoué. Le fichier n'a pas pu être écrit : « mix.wav » dans le dossier /sys : le système refuse l'accès à cet emplacement",
    );
    const job = (await app.call("jobs_list")).ok.find((j) => j.kind === "project.render");
    assert.equal(job.state, "failed");
    assert.equal(job.error.code, "export.writeFailed");
    // The raw detail stays in the data, for the log.
    assert.match(job.error.params.detail, /\(os error 13\)$/);

    const jobsButton = page.getByRole("button", { name: /Un traitement s'est mal terminé/ });
    await jobsButton.waitFor();
    await screenshot(page, "export-failed");
    await jobsButton.click();
    const popover = page.locator(".jobs-popover");
    await popover
      .getByText(
        "Le fichier n'a pas pu être écrit : « mix.wav » dans le dossier /sys : le système refuse l'accès à cet emplacement",
      )
      .waitFor();
    assert.equal(await popover.getByText(/denied|Permission/).count(), 0);
    await page.keyboard.press("Escape");
    // Seen: the mark is gone.
    await page.getByTestId("jobs-attention").waitFor({ state: "detached" });
    await notice.getByRole("button", { name: "Fermer" }).click();
    await notice.waitFor({ state: "detached" });
  });

  it("a write that fails names the file and its folder before saying why", async () => {
    await exportOnce();
    const said =
      "Le fichier n'a pas pu être écrit : « Mix final.wav » dans le dossier /proc : le fichier ou le dossier est introuvable";
    const notice = page.getByRole("alert").filter({ hasText: "L'export a échoué." });
    await notice.waitFor();
    assert.equal(await notice.locator(".export-notice__text").textContent(), `L'export a échoué. ${said}`);
    const job = (await app.call("jobs_list")).ok.find((j) => j.kind === "project.render" && j.state === "failed");
    assert.match(job.error.params.detail, /: No such file or directory \(os error 2\)$/);
    for (const [width, height] of [
      [1440, 900],
      [1100, 680],
    ]) {
      await page.setViewportSize({ width, height });
      await screenshot(page, `export-not-found-${width}x${height}`);
    }
    await page.getByRole("button", { name: /Un traitement s'est mal terminé/ }).click();
    const row = page.locator(".jobs-popover .job-row", { hasText: said });
    await row.waitFor();
    assert.equal(await row.getByText(/No such file|os error/).count(), 0);
    await screenshot(page, "export-not-found-job");
    await page.keyboard.press("Escape");
    await page.getByTestId("jobs-attention").waitFor({ state: "detached" });
    await notice.getByRole("button", { name: "Fermer" }).click();
    await notice.waitFor({ state: "detached" });
  });

  it("a finished export says where the file is and shows it in the file manager", async () => {
    await exportOnce();
    const notice = page.getByRole("status").filter({ hasText: "Export terminé" });
    await notice.waitFor();
    assert.equal(await notice.locator(".export-notice__text").textContent(), `Export terminé : ${MIX}`);
    assert.equal(readFileSync(MIX).subarray(0, 4).toString(), "RIFF");
    await screenshot(page, "export-done");
    await notice.getByRole("button", { name: "Afficher dans le dossier" }).click();
    const shown = await until(() => {
      try {
        return readFileSync(join(app.home, "reveal.log"), "utf8");
      } catch {
        return null;
      }
    }, "the reveal");
    assert.equal(shown, `${MIX}\n`);
    assert.equal(await page.getByTestId("jobs-attention").count(), 0);
    assert.deepEqual(errors, []);
  });
});
