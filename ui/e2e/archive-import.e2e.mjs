// Archives that are no project, imported from the projects page on the real back end: the failed job
// says why in French, the archive reader's own English words kept out of the sentence.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, openPage, PATIENCE, screenshot, startApp, until } from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-archive-"));
const TEXT = join(fixtures, "notes.zip");
writeFileSync(TEXT, "des notes, pas une archive\n");
const SCRIPT = join(fixtures, "dialogs.json");
writeFileSync(SCRIPT, JSON.stringify({ open: [TEXT] }));

describe("importing an archive that is no project", { timeout: 4 * PATIENCE }, () => {
  let app, browser, page, errors;

  before(async () => {
    app = await startApp({ env: { ZORVANE_DIALOG_SCRIPT: SCRIPT } });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/projets" }));
  });
  after(() => closeAll(browser, app));

  it("shows the failed import in French", async () => {
    await page.getByRole("button", { name: "Importer une archive" }).click();
    const job = await until(async () => {
      const j = (await app.call("jobs_list")).ok.find((x) => x.kind.startsWith("project.") && x.state === "failed");
      return j ?? null;
    }, "the failed import");
    // The data keeps the reader's words; the page says them in French.
    assert.match(job.error.params.detail, /^not a zip archive/);
    await page.locator(".jobs-indicator").click();
    const popover = page.locator(".jobs-popover");
    await popover.getByText("Cette archive n'est pas un projet ZORVANE (ce n'est pas une archive zip).").waitFor();
    assert.equal(await popover.getByText(/zip archive|central directory/).count(), 0);
    await screenshot(page, "archive-import-failed");
    await page.keyboard.press("Escape");
    assert.deepEqual(errors, []);
  });
});
