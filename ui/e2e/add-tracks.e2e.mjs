// "Ajouter des pistes" over a library of 20,000 files, on the real back end: the dialog renders only the
// rows in view, its search field shows its whole hint, the last file of the list can be scrolled to and
// added. The times to open it and to filter at each keystroke are printed, not judged (goals: 200 ms
// and 50 ms); they depend on the machine's load.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startWithLibrary } from "./fixtures/library.mjs";
import { closeAll, eventually, launchBrowser, openPage, PATIENCE, screenshot, until } from "./harness.mjs";

const COUNT = 20_000;

// Runs `act` in the page and answers the milliseconds until the frame after `done()` holds.
function timed(page, act, done) {
  return page.evaluate(
    ([actText, doneText]) =>
      new Promise((resolve) => {
        const act = new Function(`return (${actText})`)();
        const done = new Function(`return (${doneText})`)();
        const start = performance.now();
        act();
        const check = () => {
          if (done()) requestAnimationFrame(() => resolve(performance.now() - start));
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
    [act.toString(), done.toString()],
  );
}

describe("adding tracks from a library of 20,000 files", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors;
  before(async () => {
    app = await startWithLibrary(COUNT);
    assert.equal((await app.call("library_list")).ok.length, COUNT);
    await app.call("project_create", { name: "Grande session" });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/studio" }));
    await page.getByText("Ce projet n'a pas encore de piste.").waitFor();
    // The library list has arrived: the drawer's count says so.
    await page.getByRole("button", { name: "Bibliothèque" }).click();
    await page.getByText("20\u202f000 morceaux").waitFor();
    await page.getByRole("button", { name: "Fermer la bibliothèque" }).click();
  });
  after(() => closeAll(browser, app));

  it("opens with only the rows in view, and filters as the user types", async () => {
    const open = await timed(
      page,
      () =>
        [...document.querySelectorAll(".studio__toolbar button")]
          .find((b) => b.textContent.includes("Ajouter des pistes"))
          .click(),
      () => document.querySelector(".add-tracks__row") !== null,
    );
    const dialog = page.getByRole("dialog", { name: "Ajouter des pistes" });
    await dialog.getByRole("checkbox", { name: /Prise 19999/ }).waitFor();
    // Each file lasts 50 ms: short, not nothing.
    assert.equal(
      await dialog
        .getByRole("checkbox", { name: /Prise 19999/ })
        .locator(".add-tracks__time")
        .textContent(),
      "< 1 s",
    );
    const rendered = await dialog.getByRole("checkbox").count();
    assert.ok(rendered > 0 && rendered <= 80, `${rendered} rows rendered for ${COUNT} files`);

    // The hint fits the field: written into it for a moment, it does not overflow (the room a search
    // field keeps for its clear button included).
    const fits = await page.evaluate(() => {
      const input = document.querySelector(".add-tracks__search-input");
      input.value = input.placeholder;
      const widths = { text: input.scrollWidth, room: input.clientWidth };
      input.value = "";
      return widths;
    });
    assert.ok(fits.text <= fits.room, JSON.stringify(fits));
    await screenshot(page, "add-tracks-20000");

    // Each keystroke of "prise 19999" filters the 20,000 files.
    const keystrokes = [];
    const typed = "prise 19999";
    for (let n = 1; n <= typed.length; n++) {
      const text = typed.slice(0, n);
      keystrokes.push(
        await timed(
          page,
          new Function(`return () => {
            const input = document.querySelector(".add-tracks__search-input");
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, ${JSON.stringify(text)});
            input.dispatchEvent(new Event("input", { bubbles: true }));
          }`)(),
          new Function(
            `return () => document.querySelector(".add-tracks__search-input").value === ${JSON.stringify(text)}`,
          )(),
        ),
      );
    }
    await until(async () => (await dialog.getByRole("checkbox").count()) === 1, "the one match");
    await dialog.getByRole("checkbox", { name: /Prise 19999/ }).waitFor();
    console.log(
      `add tracks over ${COUNT} files: opened in ${open.toFixed(0)} ms (goal < 200 ms); ` +
        `keystrokes ${keystrokes.map((k) => k.toFixed(0)).join(", ")} ms, at most ${Math.max(...keystrokes).toFixed(0)} ms (goal < 50 ms)`,
    );
  });

  it("the oldest file, at the far end of the list, can be scrolled to and added", async () => {
    const dialog = page.getByRole("dialog", { name: "Ajouter des pistes" });
    await dialog.getByRole("searchbox").fill("");
    await dialog.getByRole("checkbox", { name: /Prise 19999/ }).waitFor();
    await page.evaluate(() => {
      const scroller = document.querySelector(".add-tracks__scroller");
      scroller.scrollTop = scroller.scrollHeight;
    });
    const last = dialog.getByRole("checkbox", { name: /Prise 00000/ });
    await last.click();
    await eventually(async () => assert.equal(await last.getAttribute("aria-checked"), "true"));
    await dialog.getByRole("button", { name: "Ajouter 1 piste" }).click();
    await dialog.waitFor({ state: "detached" });
    const view = await until(async () => {
      const v = (await app.call("project_current")).ok;
      return v?.document.tracks.length === 1 && v;
    }, "the track added");
    assert.equal(view.document.tracks[0].name, "Prise 00000");
    assert.deepEqual(errors, []);
  });
});
