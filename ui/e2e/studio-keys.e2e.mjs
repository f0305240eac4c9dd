// The window's keys after a pointer in the studio, on the real back end: a click that places the playhead
// leaves the focus on the timeline, and Space then plays and pauses the project; a fader that has the
// focus leaves Ctrl+Z and Ctrl+Shift+Z to the project's undo and redo.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, eventually, launchBrowser, openPage, PATIENCE, sineWav, startApp, until } from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-keys-"));
const SOURCE = join(fixtures, "Basse.wav");
writeFileSync(SOURCE, sineWav(30, 110));

describe("the studio's keys after the pointer", { timeout: 6 * PATIENCE }, () => {
  let app, browser, page, errors;
  const player = async () => (await app.call("player_state")).ok;
  const gain = async () => (await app.call("project_current")).ok.document.tracks[0].gainDb;
  const timeline = () => page.getByRole("slider", { name: "Timeline du projet" });
  const fader = () => page.getByRole("slider", { name: "Volume de Basse" });

  before(async () => {
    app = await startApp();
    await app.call("library_import", { paths: [SOURCE] });
    await until(async () => (await app.call("library_list")).ok?.length === 1, "the WAV in the library");
    await app.call("project_create", { name: "Séance du mardi" });
    const ids = (await app.call("library_list")).ok.map((f) => f.id);
    await app.call("project_add_tracks", { fileIds: ids });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/studio" }));
    await timeline().waitFor();
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("a click in the lanes places the playhead, and Space then plays and pauses the project", async () => {
    const lanes = page.locator(".timeline__content");
    const box = await lanes.boundingBox();
    await lanes.click({ position: { x: box.width / 3, y: 40 } });
    await until(async () => (await player())?.position > 1, "the playhead placed by the click");
    assert.ok(await timeline().evaluate((el) => el === document.activeElement), "the timeline has the focus");

    await page.keyboard.press("Space");
    await page.getByRole("button", { name: "Pause", exact: true }).first().waitFor();
    await until(async () => (await player()).playing, "the back end playing after Space");
    assert.ok((await player()).project, "the project, not a file, is playing");

    await page.keyboard.press("Space");
    await page.getByRole("button", { name: "Lire le projet" }).waitFor();
    await until(async () => !(await player()).playing, "the back end paused after the second Space");
  });

  it("with a fader focused, Ctrl+Z undoes its change and Ctrl+Shift+Z redoes it", async () => {
    await fader().focus();
    await page.keyboard.press("ArrowRight");
    await until(async () => (await gain()) === 0.5, "the fader's change in the back end");

    await page.keyboard.press("Control+z");
    await until(async () => (await gain()) === 0, "the change undone by Ctrl+Z on the fader");
    await eventually(async () => assert.equal(await fader().inputValue(), "0"));

    await page.keyboard.press("Control+Shift+z");
    await until(async () => (await gain()) === 0.5, "the change redone by Ctrl+Shift+Z on the fader");
    await eventually(async () => assert.equal(await fader().inputValue(), "0.5"));
    assert.deepEqual(errors, []);
  });
});
