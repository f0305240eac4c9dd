// The clocks past an hour, on the real back end. The transport bar's position clock is as wide from the
// start as the longest time it will show, so the waveform keeps its place when the clock passes 1:00:00
// and a point of it always seeks to the same time. The studio's clock does not push the toolbar either:
// the project's volume fader stays under the pointer that holds it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, openPage, PATIENCE, screenshot, startApp, until } from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-clock-"));
// An hour and a minute and forty seconds of near silence: small as FLAC, quick to import.
const LONG = join(fixtures, "Concert entier.flac");
execFileSync("ffmpeg", [
  ...["-hide_banner", "-loglevel", "error", "-f", "lavfi"],
  ...["-i", "anoisesrc=color=pink:amplitude=0.001:sample_rate=8000:duration=3700"],
  ...["-ac", "1", "-c:a", "flac", LONG],
]);

describe("the transport's waveform past an hour", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors, file;
  before(async () => {
    app = await startApp();
    await app.call("library_import", { paths: [LONG] });
    [file] = await until(async () => {
      const list = (await app.call("library_list")).ok;
      return list?.length === 1 && list;
    }, "the long file in the library");
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app));
    await app.call("player_load", { id: file.id, autoplay: false });
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("keeps its place and its seek targets when the clock passes 1:00:00", async () => {
    const bar = page.getByRole("region", { name: "Transport" });
    const slider = bar.getByRole("slider", { name: "Position de lecture" });
    const clock = bar.locator(".transport__clock").first();
    await until(async () => (await slider.getAttribute("aria-valuemax")) === "3700", "the file loaded");
    await until(async () => (await clock.textContent()) === "0:00", "the clock at the start");
    const before = await slider.boundingBox();

    await app.call("player_seek", { seconds: 3650 });
    await until(async () => (await clock.textContent()) === "1:00:50", "the clock past an hour");
    const later = await slider.boundingBox();
    assert.deepEqual(later, before, "the waveform where it was");

    // The same point seeks to the same time: the middle of the waveform is the middle of the file.
    await page.mouse.click(before.x + before.width / 2, before.y + before.height / 2);
    await until(async () => Math.abs(Number(await slider.getAttribute("aria-valuenow")) - 1850) <= 1, "1850 s");
    assert.deepEqual(errors, []);
  });

  it("keeps the studio's toolbar in place when the studio's clock passes 1:00:00", async () => {
    await app.call("project_create", { name: "Concert" });
    await app.call("project_add_tracks", { fileIds: [file.id] });
    // A page opened now finds the project open.
    const studio = await openPage(browser, app, { path: "/#/studio" });
    const clock = studio.page.locator(".studio-transport__clock");
    const fader = studio.page.getByRole("slider", { name: "Volume du projet" });
    await studio.page.getByRole("button", { name: "Revenir au début" }).click();
    await until(async () => (await app.call("player_state")).ok?.project, "the project in the engine");
    await until(async () => (await clock.textContent()) === "0:00", "the studio's clock at the start");
    const before = await fader.boundingBox();

    await app.call("player_seek", { seconds: 3650 });
    await until(async () => (await clock.textContent()) === "1:00:50", "the studio's clock past an hour");
    assert.deepEqual(await fader.boundingBox(), before, "the fader where it was");
    await screenshot(studio.page, "studio-past-an-hour");
    assert.deepEqual(studio.errors, []);
  });
});
