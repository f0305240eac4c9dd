// Three projects of one name (an archive imported twice beside its original): once one is open, wherever
// the page names it (the studio's header and its tooltip, the home page's "Ouvrir dans le Studio" card,
// the transport while it plays) it says its folder too, as the project cards do; a project without a twin
// is named alone. On the real back end.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  closeAll,
  importToLibrary,
  eventually,
  launchBrowser,
  openPage,
  PATIENCE,
  screenshot,
  sineWav,
  startApp,
  until,
} from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-open-twin-"));
const SOURCE = join(fixtures, "Basse.wav");
writeFileSync(SOURCE, sineWav(20, 110));
const ZIP = join(fixtures, "Répétition du jeudi.zorvane.zip");
const NAME = "Répétition du jeudi";
const SIZES = [
  { width: 1440, height: 900 },
  { width: 1100, height: 680 },
];

describe("the open project among twins", { timeout: 8 * PATIENCE }, () => {
  let app, browser, page, errors, twins;
  const finished = (id) =>
    until(async () => {
      const job = (await app.call("jobs_list")).ok.find((j) => j.id === id);
      return job && !["queued", "running", "paused"].includes(job.state) && job;
    }, `job ${id}`);
  /** Opens the project at `path` from "Mes projets", its card found by the path in its tooltip. */
  const openFromProjects = async (name, path) => {
    await page.evaluate(() => (location.hash = "#/projets"));
    await page.getByRole("heading", { name: "Mes projets" }).waitFor();
    await page.getByTitle(`${name}\n${path}`, { exact: true }).click();
    await page.waitForURL(/#\/studio$/);
    await page.locator(".studio__name", { hasText: name }).waitFor();
  };
  const playAndWait = async () => {
    await page.getByRole("button", { name: /^Lire le projet/ }).click();
    await page.locator(".now-playing__title").filter({ hasNotText: "Rien en lecture" }).waitFor();
  };
  const stop = async () => {
    await page
      .locator(".studio-transport")
      .getByRole("button", { name: /^Pause/ })
      .click();
    await page
      .locator(".studio-transport")
      .getByRole("button", { name: /^Lire le projet/ })
      .waitFor();
  };

  before(async () => {
    app = await startApp();
    const [file] = await importToLibrary(app, [SOURCE]);
    const original = (await app.call("project_create", { name: NAME })).ok.path;
    await app.call("project_add_tracks", { fileIds: [file.id] });
    await app.call("project_save");
    await app.call("project_create", { name: "Démo" });
    await app.call("project_add_tracks", { fileIds: [file.id] });
    await app.call("project_save");
    assert.equal((await app.call("project_close", { discard: false })).err, undefined);
    const exported = await finished(
      (await app.call("project_export", { path: original, dest: ZIP, withSources: false })).ok,
    );
    assert.equal(exported.state, "done");
    for (let i = 0; i < 2; i++)
      assert.equal((await finished((await app.call("project_import", { archive: ZIP })).ok)).state, "done");
    const list = (await app.call("projects_list")).ok;
    twins = Object.fromEntries(list.filter((p) => p.name === NAME).map((p) => [basename(p.path), p.path]));
    assert.deepEqual(Object.keys(twins).sort(), [
      "Répétition du jeudi (2).zorvane",
      "Répétition du jeudi (3).zorvane",
      "Répétition du jeudi.zorvane",
    ]);
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app));
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("the studio's header names the open twin's folder, in its text and its tooltip", async () => {
    const folder = "Répétition du jeudi (2).zorvane";
    const path = twins[folder];
    await openFromProjects(NAME, path);
    const name = page.locator(".studio__name");
    await eventually(async () => assert.equal(await page.locator(".studio__folder").textContent(), folder));
    assert.equal(await name.getAttribute("title"), `${NAME}\n${path}\nRenommer le projet`);
    // Heard too: the name's button is described by the folder.
    const described = await name.evaluate(
      (el) => document.getElementById(el.getAttribute("aria-describedby") ?? "")?.textContent,
    );
    assert.equal(described, folder);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await screenshot(page, `open-twin-studio-${size.width}`);
    }
    await page.setViewportSize(SIZES[0]);
  });

  it("the transport names the playing twin's folder under its track count", async () => {
    await playAndWait();
    const folder = page.locator(".now-playing__folder");
    await eventually(async () => assert.equal(await folder.textContent(), "Répétition du jeudi (2).zorvane"));
    assert.equal(await folder.getAttribute("title"), twins["Répétition du jeudi (2).zorvane"]);
    assert.equal(await page.locator(".now-playing__detail").first().textContent(), "Projet, 1 piste");
    assert.equal(
      await page.locator(".now-playing__title").getAttribute("title"),
      `${NAME}\n${twins["Répétition du jeudi (2).zorvane"]}`,
    );
    for (const size of SIZES) {
      await page.setViewportSize(size);
      // Where the bar is short the folder's start gives way, never its end, where twins differ.
      const shown = await folder.evaluate((el) => {
        const box = el.getBoundingClientRect();
        const end = document.createRange();
        end.selectNodeContents(el.firstElementChild);
        const text = end.getBoundingClientRect();
        return { left: box.left, right: box.right, textLeft: text.left, textRight: text.right };
      });
      assert.ok(shown.textRight <= shown.right + 1, `the folder's end is in view: ${JSON.stringify(shown)}`);
      await screenshot(page, `open-twin-transport-${size.width}`);
    }
    await page.setViewportSize(SIZES[0]);
    await stop();
  });

  it("the home page's card to go back names the twin's folder, for the eye and for the ear", async () => {
    await page.evaluate(() => (location.hash = "#/"));
    const card = page.locator(".home__welcome");
    await card.getByRole("heading", { name: NAME }).waitFor();
    await eventually(async () =>
      assert.equal(await card.locator(".home__welcome-folder").textContent(), "Répétition du jeudi (2).zorvane"),
    );
    const resume = card.getByRole("button", { name: "Ouvrir dans le Studio" });
    const described = await resume.evaluate((el) =>
      (el.getAttribute("aria-describedby") ?? "")
        .split(" ")
        .map((id) => document.getElementById(id)?.textContent)
        .join(" "),
    );
    assert.equal(described, `${NAME} Répétition du jeudi (2).zorvane`);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await screenshot(page, `open-twin-home-${size.width}`);
    }
    await page.setViewportSize(SIZES[0]);
  });

  it("a project without a twin is named alone in the studio, the transport and the home page", async () => {
    const demo = (await app.call("projects_list")).ok.find((p) => p.name === "Démo").path;
    await openFromProjects("Démo", demo);
    assert.equal(await page.locator(".studio__name").getAttribute("title"), "Démo\nRenommer le projet");
    assert.equal(await page.locator(".studio__folder").count(), 0);
    await playAndWait();
    await eventually(async () =>
      assert.equal(await page.locator(".now-playing__detail").textContent(), "Projet, 1 piste"),
    );
    assert.equal(await page.locator(".now-playing__folder").count(), 0);
    assert.equal(await page.locator(".now-playing__title").getAttribute("title"), "Démo");
    await stop();
    await page.evaluate(() => (location.hash = "#/"));
    const card = page.locator(".home__welcome");
    await card.getByRole("heading", { name: "Démo" }).waitFor();
    assert.equal(await card.locator(".home__welcome-folder").count(), 0);
    assert.deepEqual(errors, []);
  });
});
