// Cover images through the asset scope, as the page's cover element loads them: the data root in force
// (here moved by ZORVANE_HOME) holds the covers folder, and only its own files are served.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { PATIENCE, closeAll, launchBrowser, openPage, solidPng, startApp } from "./harness.mjs";

describe("the asset scope", { timeout: 5 * PATIENCE }, () => {
  let app, browser, page;
  before(async () => {
    app = await startApp();
    browser = await launchBrowser();
    ({ page } = await openPage(browser, app));
  });
  after(() => closeAll(browser, app));

  it("shows a cover of the covers folder and refuses the rest of the disk", async () => {
    const covers = join(app.dataRoot, "covers");
    writeFileSync(join(covers, "c0ffee.png"), solidPng(3, 2, [220, 120, 40]));
    mkdirSync(join(covers, "sub"), { recursive: true });
    writeFileSync(join(covers, "sub", "deep.png"), solidPng(1, 1, [0, 0, 0]));
    writeFileSync(join(app.home, "elsewhere.png"), solidPng(1, 1, [0, 0, 0]));
    const shown = await page.evaluate(
      (paths) =>
        Promise.all(
          paths.map(
            (path) =>
              new Promise((resolve) => {
                const img = new Image();
                img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
                img.onerror = () => resolve("refused");
                img.src = window.__ZORVANE__.convertFileSrc(path);
              }),
          ),
        ),
      [
        join(covers, "c0ffee.png"),
        join(covers, "sub", "deep.png"),
        join(app.home, "elsewhere.png"),
        covers + "/../elsewhere.png",
      ],
    );
    assert.deepEqual(shown, ["3x2", "refused", "refused", "refused"]);
  });

  it("answers byte ranges", async () => {
    const path = join(app.dataRoot, "covers", "c0ffee.png");
    const answers = await page.evaluate(async (p) => {
      const url = window.__ZORVANE__.convertFileSrc(p);
      const part = await fetch(url, { headers: { Range: "bytes=1-3" } });
      const past = await fetch(url, { headers: { Range: "bytes=100000-" } });
      return {
        status: part.status,
        range: part.headers.get("Content-Range"),
        body: await part.text(),
        past: past.status,
      };
    }, path);
    assert.equal(answers.status, 206);
    assert.match(answers.range, /^bytes 1-3\/\d+$/);
    assert.equal(answers.body, "PNG");
    assert.equal(answers.past, 416);
  });
});
