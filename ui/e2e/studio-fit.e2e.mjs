// The studio's header and ruler at the window's smallest size (1100 x 680) and at its opening size
// (1440 x 900), on the real back end: the project's name shows whole and its save state on one line beside
// the actions or above them, and the playhead resting on a tick leaves that tick's label clear.
// Screenshots: studio-fit-<width>.png.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, openPage, PATIENCE, screenshot, sineWav, startApp, until } from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-fit-"));
const SOURCE = join(fixtures, "Guitare.wav");
writeFileSync(SOURCE, sineWav(30, 196));
const NAME = "Répétition du jeudi soir";

/** The ruler's pixels (the page's pixel ratio is 1). */
function rulerPixels() {
  const canvas = document.querySelector(".timeline__ruler");
  const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
  return { width: canvas.width, height: canvas.height, data: Array.from(data) };
}

describe("the studio's header and ruler at both window sizes", { timeout: 6 * PATIENCE }, () => {
  let app, browser;
  before(async () => {
    app = await startApp();
    await app.call("library_import", { paths: [SOURCE] });
    await until(async () => (await app.call("library_list")).ok?.length === 1, "the WAV in the library");
    await app.call("project_create", { name: NAME });
    const ids = (await app.call("library_list")).ok.map((f) => f.id);
    // Unsaved: the save state is the longest one, with the autosave's time.
    await app.call("project_add_tracks", { fileIds: ids });
    await until(async () => (await app.call("project_current")).ok.autosavedAt !== null, "the autosave");
    browser = await launchBrowser();
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  for (const viewport of [
    { width: 1100, height: 680 },
    { width: 1440, height: 900 },
  ]) {
    it(`at ${viewport.width} x ${viewport.height}, the name is whole and its save state on one line`, async () => {
      const { page, context, errors } = await openPage(browser, app, { path: "/#/studio", viewport });
      const status = page.getByText(/^Modifications non enregistrées, sauvegardées automatiquement à \d\d:\d\d$/);
      await status.waitFor();
      await page.getByRole("slider", { name: "Timeline du projet" }).waitFor();
      const name = page.locator(".studio__name");
      assert.equal(await name.textContent(), NAME);
      const cut = await name.evaluate((el) => el.scrollWidth > el.clientWidth);
      assert.equal(cut, false, "the project's name is cut");
      const lines = await status.evaluate(
        (el) => el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight),
      );
      assert.ok(lines < 1.5, `the save state takes ${lines.toFixed(1)} lines`);
      // The actions stay in the window, beside the name or under it.
      const right = await page.locator(".studio__actions").evaluate((el) => el.getBoundingClientRect().right);
      assert.ok(right <= viewport.width, `the actions end at ${right} px`);
      await screenshot(page, `studio-fit-${viewport.width}`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("the playhead resting on a tick leaves the tick's label clear", async () => {
    const { page, context, errors } = await openPage(browser, app, { path: "/#/studio" });
    const timeline = page.getByRole("slider", { name: "Timeline du projet" });
    await timeline.waitFor();
    assert.ok((await app.call("studio_load", { autoplay: false })).ok !== undefined);
    // The first fit shows the 30 s: a labelled tick every 5 s.
    const at = async (seconds) => {
      await app.call("player_seek", { seconds });
      await until(
        async () => (await timeline.getAttribute("aria-valuenow")) === String(seconds),
        `the head at ${seconds} s`,
      );
      return page.evaluate(rulerPixels);
    };
    const away = await at(30);
    const on = await at(5);
    const { width, height } = on;
    const px = (img, x, y) => img.data.slice((y * width + x) * 4, (y * width + x) * 4 + 4);
    const differs = (x, y) => px(on, x, y).some((v, i) => Math.abs(v - px(away, x, y)[i]) > 8);
    // The head's line runs the ruler's whole height: its columns, at the bottom, where no label is.
    const line = [];
    for (let x = 0; x < width / 2; x++) if (differs(x, height - 3)) line.push(x);
    assert.ok(line.length > 0, "the head's line on the ruler");
    const edge = Math.max(...line);
    // The mark's right half and the label, which starts a little right of the tick; rows above the ticks.
    const mark = [];
    const label = [];
    for (let y = 0; y < height - 7; y++)
      for (let x = edge + 1; x < edge + 60; x++) {
        if (x <= edge + 8 && differs(x, y)) mark.push(y);
        if (px(away, x, y)[3] > 40) label.push(y);
      }
    assert.ok(mark.length > 0 && label.length > 0, "the mark and the label on the ruler");
    assert.ok(
      Math.min(...label) > Math.max(...mark),
      `the label's rows from ${Math.min(...label)}, the head's mark down to ${Math.max(...mark)}`,
    );
    assert.deepEqual(errors, []);
    await context.close();
  });
});
