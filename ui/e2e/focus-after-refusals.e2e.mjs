// The keyboard focus after a refusal, a cancel or a shortcut that takes its control away, on the real back
// end: "Exporter l'audio" refused (the folder does not exist, the name is too long) leaves the focus in the
// dialog that stays open, on what it says; an export cancelled from the studio's notice, by a click and by
// Enter, and the cancelled notice closed, leave it in the studio; the library drawer closed with Ctrl+L
// from its search field leaves it on the page. Never on the page's root. Dialogs are answered from a
// script; the export is held by a pause from the program's input, so that it is cancelled while it runs.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  closeAll,
  importToLibrary,
  openMixExport,
  openStudioWith,
  PATIENCE,
  screenshot,
  sineWav,
  startApp,
  until,
} from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-focus-refusals-"));
const SOURCE = join(fixtures, "Batterie.wav");
// Eight tracks of two and a half minutes: a mix that takes long enough to render that a pause sent when
// it starts finds it at work.
writeFileSync(SOURCE, sineWav(150, 110));
const MISSING_FOLDER = join(fixtures, "dossier-inexistant", "mix.wav");
// 238 characters, 23 of them accented: 261 bytes, past the 255 a name may take.
const LONG_NAME = join(fixtures, `${"é".repeat(23)}${"a".repeat(211)}.wav`);
writeFileSync(
  join(fixtures, "dialogs.json"),
  JSON.stringify({ save: [MISSING_FOLDER, LONG_NAME, join(fixtures, "mix 1.wav"), join(fixtures, "mix 2.wav")] }),
);

describe("the focus after a refusal, a cancel or a shortcut", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors;
  const renders = new Set();

  // What holds the focus, for a failure's message.
  const active = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      if (el === null || el === document.body) return "the page's root";
      const where = el.closest("nav, main, aside, [role=dialog]")?.tagName ?? "nowhere";
      return `${el.tagName} « ${el.getAttribute("aria-label") ?? el.textContent.trim()} » in ${where}`;
    });
  /** Waits until the element that holds the focus passes `probe` (run in the page), and says where it is instead. */
  const focusWhere = (probe, what) =>
    until(() => page.evaluate(probe), `the focus ${what}`).catch(async (e) =>
      assert.fail(`${e.message}: ${await active()}`),
    );
  const inStudio = () => focusWhere(() => document.activeElement?.closest("main .studio") != null, "in the studio");
  const openExport = () => openMixExport(page);
  /** The next mix render the page queued, held by a pause as soon as it runs; answers its id. */
  const heldRender = async () => {
    const running = await app.waitLine(
      (l) =>
        l.event === "jobs:update" &&
        l.payload.kind === "project.render" &&
        l.payload.state === "running" &&
        !renders.has(l.payload.id),
    );
    const { id } = running.payload;
    renders.add(id);
    const paused = await app.call("job_pause", { id });
    assert.equal(paused.err, undefined, `the render ended before its pause: ${JSON.stringify(paused.err)}`);
    await page
      .locator(".export-notice")
      .getByText(/^En pause/)
      .waitFor();
    return id;
  };
  const cancelled = async (id) => {
    await page
      .locator(".export-notice")
      .getByText(/^L.export de « mix \d\.wav » a été annulé\.$/)
      .waitFor();
    const job = (await app.call("jobs_list")).ok.find((j) => j.id === id);
    assert.equal(job.state, "cancelled");
  };

  before(async () => {
    app = await startApp({ env: { ZORVANE_DIALOG_SCRIPT: join(fixtures, "dialogs.json") } });
    const [file] = await importToLibrary(app, [SOURCE]);
    ({ browser, page, errors } = await openStudioWith(app, "Répétition", Array(8).fill(file.id)));
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("an export refused because its folder does not exist: the focus is on the refusal, in the dialog", async () => {
    const dialog = await openExport();
    await dialog.getByRole("button", { name: "Exporter…" }).click();
    const refusal = dialog.getByRole("alert").filter({ hasText: /^Destination refusée/ });
    await refusal.waitFor();
    await focusWhere(
      () => document.activeElement?.closest("[role=dialog] [role=alert]") != null,
      "on the refusal in the dialog",
    );
    // The next Tab goes on inside the dialog: the refusal's own close button.
    await page.keyboard.press("Tab");
    await focusWhere(
      () => document.activeElement?.closest("[role=dialog] [role=alert]")?.tagName === "DIV",
      "on to the refusal's close button",
    );
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Fermer");
  });

  it("an export refused because its name is too long, by Enter: the focus is on the refusal", async () => {
    const dialog = page.getByRole("dialog", { name: "Exporter le mixage" });
    try {
      await dialog.getByRole("button", { name: "Exporter…" }).focus();
      await page.keyboard.press("Enter");
      await dialog
        .getByRole("alert")
        .filter({ hasText: /^Nom de fichier trop long/ })
        .waitFor();
      await focusWhere(
        () =>
          document.activeElement?.closest("[role=dialog] [role=alert]") != null &&
          document.activeElement.textContent.startsWith("Nom de fichier trop long"),
        "on the refusal in the dialog",
      );
      await screenshot(page, "focus-export-name-too-long");
    } finally {
      await dialog.getByRole("button", { name: "Annuler" }).click();
      await dialog.waitFor({ state: "detached" });
    }
  });

  for (const how of ["click", "Enter"]) {
    it(`an export cancelled from the studio's notice by ${how}: the focus goes on to the studio`, async () => {
      const dialog = await openExport();
      await dialog.getByRole("button", { name: "Exporter…" }).click();
      await dialog.waitFor({ state: "detached" });
      const id = await heldRender();
      const cancel = page.locator(".export-notice").getByRole("button", { name: "Annuler" });
      if (how === "click") await cancel.click();
      else {
        await cancel.focus();
        await page.keyboard.press("Enter");
      }
      await cancelled(id);
      await inStudio();

      // The cancelled notice's × takes the notice away: the focus stays in the studio.
      const close = page.locator(".export-notice").getByRole("button", { name: "Fermer" });
      await close.focus();
      await page.keyboard.press("Enter");
      await page.locator(".export-notice").waitFor({ state: "detached" });
      await inStudio();
    });
  }

  it("the library drawer closed with Ctrl+L from its search field: the focus goes on to the page", async () => {
    await page.keyboard.press("Control+l");
    const drawer = page.getByRole("complementary", { name: "Bibliothèque" });
    const search = drawer.getByRole("searchbox", { name: "Rechercher un titre, un artiste, un album" });
    await search.focus();
    await page.keyboard.type("bat");
    await page.keyboard.press("Control+l");
    await drawer.waitFor({ state: "detached" });
    await focusWhere(() => document.activeElement?.closest("main") != null, "on the page");
    assert.deepEqual(errors, []);
  });
});
