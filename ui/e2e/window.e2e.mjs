// What the window tells the page, driven by the program's window lines: files dragged and dropped, and
// the close request the page answers by destroying the window.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { PATIENCE, closeAll, launchBrowser, openPage, startApp } from "./harness.mjs";

describe("window events", { timeout: 5 * PATIENCE }, () => {
  let app, browser, page;
  before(async () => {
    app = await startApp();
    browser = await launchBrowser();
    ({ page } = await openPage(browser, app));
  });
  after(() => closeAll(browser, app));

  it("reaches the page with the dragged paths", async () => {
    await page.evaluate(async () => {
      const z = window.__ZORVANE__;
      window.__drags = [];
      for (const name of ["window:dragEnter", "window:dragLeave", "window:dragDrop"])
        await z.listen(name, (payload) => window.__drags.push([name, payload]));
    });
    app.send({ shell: "dragEnter", paths: ["/musique/a.wav", "/musique/dossier"] });
    app.send({ shell: "dragLeave" });
    app.send({ shell: "drop", paths: ["/musique/a.wav"] });
    await page.waitForFunction(() => window.__drags.length === 3, null, { timeout: PATIENCE });
    assert.deepEqual(await page.evaluate(() => window.__drags), [
      ["window:dragEnter", { paths: ["/musique/a.wav", "/musique/dossier"] }],
      ["window:dragLeave", null],
      ["window:dragDrop", { paths: ["/musique/a.wav"] }],
    ]);
  });

  it("lets a page that guards the close destroy the window, which ends the program", async () => {
    await page.evaluate(async () => {
      const z = window.__ZORVANE__;
      await z.listen("window:closeRequested", () => {
        window.__closing = true;
        z.invoke("plugin:window|destroy").catch(() => undefined);
      });
    });
    app.send({ shell: "close" });
    await page.waitForFunction(() => window.__closing === true, null, { timeout: PATIENCE });
    assert.equal(await app.exited, 0);
  });
});
