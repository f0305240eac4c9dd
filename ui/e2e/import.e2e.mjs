// What an import shows on the real back end, started from the home page: the drawer opens on the new
// files; files it refused, and one it imported only in part, are listed with their reasons in French in
// the drawer and in the job's row, whose badge is not a plain success, while the job's log keeps the
// decoder's own words (a file whose audio does not decode is unreadable, never silent); two copies of one
// song are marked.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, eventually, launchBrowser, openPage, PATIENCE, screenshot, sineWav, startApp } from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-import-"));
const at = (name) => join(fixtures, name);
writeFileSync(at("la.wav"), sineWav(2, 440));
copyFileSync(at("la.wav"), at("la-copie.wav"));
writeFileSync(at("texte.mp3"), "pas du son du tout\n".repeat(20));
writeFileSync(at("vide.wav"), "");
writeFileSync(at("bruit.flac"), Buffer.from(Array.from({ length: 5000 }, (_, i) => (i * 7919) % 251)));
/** Writes `name` with ffmpeg from a lavfi `source`, with `options` before the output. */
const generate = (name, source, ...options) => {
  const run = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", source, ...options, at(name)]);
  assert.equal(run.status, 0, String(run.stderr));
  return readFileSync(at(name));
};
let noise = 67;
/** Overwrites `bytes` from `begin` to `end` with noise from one seeded sequence. */
const scramble = (bytes, begin, end) => {
  for (let i = begin; i < end; ++i) {
    noise = (Math.imul(noise, 1103515245) + 12345) >>> 0;
    bytes[i] = noise >>> 24;
  }
  return bytes;
};
const MP3 = ["-c:a", "libmp3lame", "-b:a", "128k"];
// An MP3 that announces four seconds and holds about two.
const whole = generate("entier.mp3", "sine=frequency=330:duration=4", ...MP3);
writeFileSync(at("coupe.mp3"), whole.subarray(0, 32_000));
// A minute of MP3 whose middle is noise: the decoder gives up on it in its own words, "Header missing".
const long = generate("long.mp3", "sine=frequency=330:duration=60", ...MP3);
writeFileSync(
  at("vengeful-abime.mp3"),
  scramble(long, Math.floor(long.length / 10), Math.floor((long.length * 9) / 10)),
);
rmSync(at("long.mp3"));
// A FLAC whose every audio frame is noise: its header declares five seconds, none of which decodes.
const frames = generate("abime.flac", "sine=duration=5", "-ac", "2");
let audioAt = 4;
for (let last = false; !last; audioAt += 4 + frames.readUIntBE(audioAt + 1, 3)) last = (frames[audioAt] & 0x80) !== 0;
writeFileSync(at("abime.flac"), scramble(frames, audioAt, frames.length));
const PATHS = [
  "la.wav",
  "la-copie.wav",
  "texte.mp3",
  "vide.wav",
  "bruit.flac",
  "abime.flac",
  "coupe.mp3",
  "vengeful-abime.mp3",
].map(at);
writeFileSync(at("encore.wav"), sineWav(1, 550));
writeFileSync(at("complet.wav"), sineWav(1, 660));
// The first import from the home page, then two from the drawer: one that refuses a file, one complete.
writeFileSync(
  at("dialogs.json"),
  JSON.stringify({ open: [PATHS, [at("texte.mp3"), at("encore.wav")], [at("complet.wav")]] }),
);

const ENGLISH = /Invalid|denied|failed|file:|missing|error/;

describe("an import with broken files, from the home page", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors;
  before(async () => {
    app = await startApp({ env: { ZORVANE_DIALOG_SCRIPT: at("dialogs.json") } });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app));
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("opens the drawer, which says what was refused and why", async () => {
    await page
      .locator(".home__actions")
      .getByRole("button", { name: /^Importer des fichiers/ })
      .click();
    const drawer = page.getByRole("complementary", { name: "Bibliothèque" });
    await drawer.waitFor();
    const notice = drawer.locator(".import-notice");
    await notice.getByText("Le dernier import est incomplet").waitFor();
    await notice.getByText("5 fichiers refusés :").waitFor();
    const reasons = await notice.locator(".import-outcome__group").first().locator("li").allTextContents();
    assert.deepEqual([...reasons].sort(), [
      // Damaged, not silent: nothing of what it declares decodes.
      "abime.flac n'a pas pu être importé : son contenu est illisible",
      "bruit.flac n'a pas pu être importé : le fichier ne peut pas être lu, son contenu est abîmé ou d'un format inconnu",
      "texte.mp3 n'a pas pu être importé : son contenu est illisible",
      "vengeful-abime.mp3 n'a pas pu être importé : son contenu est illisible",
      "vide.wav n'a pas pu être importé : son contenu est illisible",
    ]);
    await notice.getByText("1 fichier importé en partie :").waitFor();
    const partial = await notice.locator(".import-outcome__group").nth(1).locator("li").textContent();
    assert.match(
      partial,
      /^coupe\.mp3 semble tronqué : il annonce une durée plus longue que ce qu'il contient\. Sa partie lisible \(0:0[12]\) a été importée\.$/,
    );
    assert.doesNotMatch(await notice.textContent(), ENGLISH);
    // A file that cannot be read says so: no tool, no conversion that the musician never asked for.
    assert.doesNotMatch(await notice.textContent(), /FFmpeg|conver/i);
    await screenshot(page, "import-refused");
    await page.setViewportSize({ width: 1100, height: 680 });
    await screenshot(page, "import-refused-1100x680");
    await page.setViewportSize({ width: 1440, height: 900 });
  });

  it("marks two copies of one song, each with its file name", async () => {
    const drawer = page.getByRole("complementary", { name: "Bibliothèque" });
    const copies = drawer.locator(".lib-row", { hasText: "Déjà dans la bibliothèque" });
    await copies.first().waitFor();
    await eventually(async () => {
      assert.equal(await copies.count(), 2);
      const details = (await copies.locator(".lib-row__detail").allTextContents()).sort();
      assert.deepEqual(details, ["Déjà dans la bibliothèque · la-copie.wav", "Déjà dans la bibliothèque · la.wav"]);
    });
    assert.equal(await drawer.locator(".lib-row", { hasText: "coupe" }).locator(".lib-row__duplicate").count(), 0);
  });

  it("the job's row lists the same reasons and is not a plain success", async () => {
    const jobsButton = page.getByRole("button", { name: /Un traitement s'est mal terminé/ });
    await jobsButton.click();
    const row = page.locator(".jobs-popover .job-row", { hasText: "Import dans la bibliothèque" });
    await row.getByText("5 fichiers refusés :").waitFor();
    const badge = row.locator(".badge");
    assert.equal(await badge.textContent(), "Terminé");
    assert.match(await badge.getAttribute("class"), /badge--warning/);
    assert.doesNotMatch(await row.textContent(), ENGLISH);
    await screenshot(page, "import-refused-job");
    // The decoder's words stay in the job's log, never on the page.
    const job = (await app.call("jobs_list")).ok.find((j) => j.kind === "library.import");
    const log = (await app.call("job_log", { id: job.id })).ok;
    const refused = log.find((e) => e.code === "library.fileFailed" && e.params.name === "vengeful-abime.mp3");
    assert.match(refused.params.detail, /^Header missing \(av error -\d+\)$/);
    assert.doesNotMatch(await page.locator("body").textContent(), /Header missing|av error/);
    await page.keyboard.press("Escape");

    // Closed, the drawer's notice stays closed.
    const drawer = page.getByRole("complementary", { name: "Bibliothèque" });
    await drawer.locator(".import-notice").getByRole("button", { name: "Fermer" }).click();
    await drawer.locator(".import-notice").waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });

  it("the notice follows the last import: a complete one after an incomplete one leaves none", async () => {
    const drawer = page.getByRole("complementary", { name: "Bibliothèque" });
    const notice = drawer.locator(".import-notice");
    const importFiles = drawer.getByRole("button", { name: "Importer", exact: true });
    await importFiles.click();
    await notice.getByText("1 fichier refusé :").waitFor();
    assert.deepEqual(await notice.locator("li").allTextContents(), [
      "texte.mp3 n'a pas pu être importé : son contenu est illisible",
    ]);
    await drawer.locator(".lib-row", { hasText: "encore" }).waitFor();

    await importFiles.click();
    await drawer.locator(".lib-row", { hasText: "complet" }).waitFor();
    const imports = async () => (await app.call("jobs_list")).ok.filter((j) => j.kind === "library.import");
    await eventually(async () =>
      assert.deepEqual(
        (await imports()).map((j) => j.state),
        ["done", "done", "done"],
      ),
    );
    // What the earlier import refused is no news of this one.
    await eventually(async () => assert.equal(await notice.count(), 0, await drawer.textContent()));
    await screenshot(page, "import-complete-after-incomplete");
    assert.deepEqual(errors, []);
  });
});
