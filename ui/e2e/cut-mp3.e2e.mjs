// The first seconds of a long MP3, the rest missing: its Xing header still declares the whole song. On the
// real back end the transport bar plays it for the length the library measured, and its waveform runs over
// that length: played to the end, the bars are played to the far end.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, eventually, launchBrowser, openPage, PATIENCE, screenshot, startApp, until } from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-cut-mp3-"));
const WHOLE = join(fixtures, "chanson.mp3");
const CUT = join(fixtures, "début de chanson.mp3");
// 3:35 of a tone that swells and fades, at 128 kbit/s: 16,000 bytes a second, so 104,000 bytes hold some 6.5 s.
execFileSync("ffmpeg", [
  ...["-nostdin", "-v", "error", "-y", "-f", "lavfi"],
  ...["-i", "sine=frequency=220:duration=215", "-af", "volume=6,tremolo=f=0.4:d=0.9"],
  ...["-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k", WHOLE],
]);
writeFileSync(CUT, readFileSync(WHOLE).subarray(0, 104_000));
const SIZES = [
  { width: 1440, height: 900 },
  { width: 1100, height: 680 },
];

describe("an MP3 cut short", { timeout: 4 * PATIENCE }, () => {
  let app, browser, page, errors, file;

  before(async () => {
    app = await startApp();
    assert.ok((await app.call("library_import", { paths: [CUT] })).ok !== undefined);
    [file] = await until(async () => {
      const list = (await app.call("library_list")).ok;
      return list?.length === 1 && list;
    }, "the cut MP3 in the library");
    assert.ok(file.durationMs > 6000 && file.durationMs < 7000, `the library measures ${file.durationMs} ms`);
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/bibliotheque" }));
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("plays for the length the library shows, its waveform to the far end", async () => {
    const row = page.locator(".lib-row", { hasText: "début de chanson.mp3" });
    assert.equal(await row.locator(".lib-row__duration").textContent(), "0:06");
    await row.dblclick();
    const slider = page.getByRole("slider", { name: "Position de lecture" });
    await page.getByRole("button", { name: "Pause", exact: true }).waitFor();
    const clocks = page.locator(".transport__position .transport__clock");
    assert.equal(await clocks.last().textContent(), "0:06");
    assert.equal(await slider.getAttribute("aria-valuemax"), "6");

    // The natural end: the play head stands at the end of the length shown.
    await page.getByRole("button", { name: "Lecture", exact: true }).waitFor();
    await eventually(async () => assert.equal(await slider.getAttribute("aria-valuetext"), "0:06 sur 0:06"));
    // The last bars (the play head, at the very end, aside) are drawn in the played colours, the accent's
    // gradient, not in the faint unplayed ones.
    const playedAtEnd = await slider.locator("canvas").evaluate((canvas) => {
      const ctx = canvas.getContext("2d");
      const { data } = ctx.getImageData(canvas.width - 40, 0, 34, canvas.height);
      let played = 0;
      let unplayed = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 3] < 128) continue;
        if (data[i] > data[i + 2] + 60) played++;
        else unplayed++;
      }
      return { played, unplayed };
    });
    assert.ok(playedAtEnd.played > 0 && playedAtEnd.unplayed === 0, JSON.stringify(playedAtEnd));
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await screenshot(page, `cut-mp3-${size.width}`);
    }
    assert.deepEqual(errors, []);
  });
});
