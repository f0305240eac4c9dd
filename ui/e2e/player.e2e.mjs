// The library drawer and the transport bar on the real back end: import through the open dialog, play,
// the output meter, seeking on the waveform, the play queue, removal, a file gone from disk, and the
// controls by their French names. Dialogs are answered from a script; the shell logs every request.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  closeAll,
  DEFAULT_DEVICES,
  jsonLines,
  PATIENCE,
  launchBrowser,
  openPage,
  screenshot,
  sineWav,
  startApp,
  until,
} from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-player-"));
const A = join(fixtures, "la-440.wav");
const B = join(fixtures, "mi-330.wav");
const C = join(fixtures, "longue-prise.wav");
// 0.5 of full scale is −6 dBFS: the meter's column is 1 − 6/48 = 0.875 full.
writeFileSync(A, sineWav(4, 440));
writeFileSync(B, sineWav(3, 330));
// Three minutes of a tone that swells and fades, so the waveform has a shape to show.
execFileSync("sox", [
  "-n",
  "-r",
  "8000",
  "-c",
  "1",
  "-b",
  "16",
  C,
  "synth",
  "180",
  "sine",
  "220",
  "tremolo",
  "0.15",
  "90",
]);
writeFileSync(join(fixtures, "dialogs.json"), JSON.stringify({ open: [[A, B], [C]], message: ["Annuler", "Retirer"] }));

describe("library drawer and transport bar", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors;
  const requests = (cmd) => jsonLines(join(app.home, "ipc.log")).filter((r) => r.cmd === cmd);
  const dialogs = () => jsonLines(join(app.home, "dialogs.log"));
  const rowOf = (name) => page.locator(".lib-row", { has: page.getByText(name, { exact: true }) });
  const lastState = () => page.evaluate(() => globalThis.__states.at(-1) ?? null);
  /** The first state since `from` (an index of the received states, `mark()`) that passes `pred`. */
  const stateWhere = (pred, what, from = 0) =>
    until(async () => {
      const states = await page.evaluate((from) => globalThis.__states.slice(from), from);
      return states.find(pred);
    }, what);
  const mark = () => page.evaluate(() => globalThis.__states.length);
  /** A click at `fraction` of the waveform, then play if the file had stopped. */
  const playFrom = async (fraction) => {
    const box = await page.getByRole("slider", { name: "Position de lecture" }).boundingBox();
    await page.mouse.click(box.x + box.width * fraction, box.y + box.height / 2);
    const play = page.getByRole("button", { name: "Lecture", exact: true });
    if (await play.isVisible()) await play.click();
  };
  const idOf = async (name) => (await app.call("library_list")).ok.find((f) => f.name === name).id;

  before(async () => {
    app = await startApp({
      env: {
        ZORVANE_DIALOG_SCRIPT: join(fixtures, "dialogs.json"),
        ZORVANE_DIALOG_LOG: "{home}/dialogs.log",
        ZORVANE_IPC_LOG: "{home}/ipc.log",
      },
      devices: { ...DEFAULT_DEVICES, control: "control.json" },
    });
    // At full volume the output peak is the file's.
    const settings = (await app.call("settings_get")).ok;
    assert.ok((await app.call("settings_update", { settings: { ...settings, volume: 100 } })).ok);
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app));
    await page.evaluate(async () => {
      globalThis.__states = [];
      await window.__ZORVANE__.listen("player:state", (s) => globalThis.__states.push(s));
    });
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("idle: every transport button disabled, the waveform not focusable; the empty drawer says what to do", async () => {
    for (const name of ["Stop", "Lecture", "Répéter le morceau", "Boucle A-B : poser le point A"]) {
      assert.equal(await page.getByRole("button", { name, exact: true }).isDisabled(), true, name);
    }
    assert.equal(await page.getByText("Rien en lecture").isVisible(), true);
    const slider = page.getByRole("slider", { name: "Position de lecture" });
    assert.equal(await slider.getAttribute("aria-disabled"), "true");
    await page.getByRole("button", { name: "Bibliothèque", exact: true }).click();
    await page.getByText("Votre bibliothèque est vide.").waitFor();
    await screenshot(page, "drawer-empty");
  });

  it("imports the files of the open dialog as a job the indicator shows; the rows appear", async () => {
    await page.getByRole("button", { name: "Importer", exact: true }).click();
    await rowOf("la-440.wav").waitFor();
    await rowOf("mi-330.wav").waitFor();
    assert.deepEqual(
      requests("library_import").map((r) => r.args),
      [{ paths: [A, B] }],
    );
    assert.deepEqual(dialogs()[0].args.filters[0].name, "Fichiers audio");
    assert.equal(dialogs()[0].args.title, "Importer des fichiers");
    assert.equal(await page.getByText("2 morceaux").isVisible(), true);
    await page.locator(".jobs-indicator").click();
    const popover = page.locator(".jobs-popover");
    await popover.getByText("Import dans la bibliothèque").waitFor();
    await popover.getByText("Terminé").waitFor();
    await page.keyboard.press("Escape");
    await screenshot(page, "transport-idle");
  });

  it("a double-click plays; a −6 dBFS sine fills about 0.875 of the meter", async () => {
    const id = await idOf("la-440.wav");
    await rowOf("la-440.wav").dblclick();
    await stateWhere((s) => s.fileId === id && s.playing, "playing la-440.wav");
    await page.getByRole("button", { name: "Pause", exact: true }).waitFor();
    await page.getByRole("button", { name: "Mettre la-440.wav en pause" }).waitFor();
    const levels = [];
    for (let i = 0; i < 10; i++) {
      await page.waitForTimeout(100);
      levels.push(
        await page.evaluate(() => {
          const fill = document.querySelector(".level-meter__fill");
          return fill.getBoundingClientRect().height / fill.parentElement.getBoundingClientRect().height;
        }),
      );
    }
    levels.sort((x, y) => x - y);
    const median = levels[5];
    assert.ok(Math.abs(median - 0.875) < 0.03, `meter at ${levels.join(", ")}`);
  });

  it("a drag on the waveform sends one seek, at release", async () => {
    const before = requests("player_seek").length;
    const box = await page.getByRole("slider", { name: "Position de lecture" }).boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * 0.1, y);
    await page.mouse.down();
    for (const f of [0.2, 0.3, 0.4, 0.5]) await page.mouse.move(box.x + box.width * f, y, { steps: 3 });
    assert.equal(requests("player_seek").length, before);
    await page.mouse.up();
    await until(() => requests("player_seek").length > before, "the seek");
    await page.waitForTimeout(300);
    const seeks = requests("player_seek").slice(before);
    assert.equal(seeks.length, 1);
    assert.ok(Math.abs(seeks[0].args.seconds - 2) < 0.1, JSON.stringify(seeks));
  });

  it("A-B draws a loop band; the queue plays the next file when the first ends", async () => {
    // The first file may have ended since the last test on a busy machine: play it from its first second.
    await playFrom(0.25);
    const ab = () => page.locator(".transport__ab");
    await ab().click();
    // B half a second of playback after A, however slowly a loaded machine plays: a loop shorter than
    // 50 ms is refused.
    const a = (await lastState()).position;
    await stateWhere((s) => s.playing && s.position > a + 0.5, "half a second played after A", await mark());
    await ab().click();
    await stateWhere((s) => s.looped !== null, "the A-B loop");
    await screenshot(page, "transport-playing-loop");
    const looped = await mark();
    await page.getByRole("button", { name: "Retirer la boucle A-B" }).click();
    await stateWhere((s) => s.looped === null, "the loop cleared", looped);

    await rowOf("mi-330.wav").hover();
    await page.getByRole("button", { name: "Lire ensuite : mi-330.wav" }).click();
    const queue = page.getByRole("region", { name: "File d'attente" });
    await queue.getByText("À suivre : 1 morceau").waitFor();
    await screenshot(page, "drawer-queue");
    // Below 80 rem the drawer lies over the page.
    await page.setViewportSize({ width: 1024, height: 700 });
    await screenshot(page, "drawer-queue-narrow");
    await page.setViewportSize({ width: 1440, height: 900 });

    const next = await idOf("mi-330.wav");
    // The first file may have ended meanwhile (its queue was empty then): the head goes a second before
    // its end, and it plays from there.
    await playFrom(0.75);
    await stateWhere((s) => s.fileId === next && s.playing, "the queued file playing");
    assert.deepEqual(requests("player_load").at(-1).args, { id: next, autoplay: true });
    assert.equal(await queue.count(), 0);
  });

  it("removal asks with the library's texts; cancel sends nothing, Retirer removes", async () => {
    const remove = () => page.getByRole("button", { name: "Retirer la-440.wav de la bibliothèque" });
    await rowOf("la-440.wav").hover();
    await remove().click();
    await until(() => dialogs().filter((d) => d.kind === "message").length === 1, "the first question");
    const question = dialogs().find((d) => d.kind === "message");
    assert.deepEqual(question.args, {
      title: "Retirer de la bibliothèque",
      message: "Retirer « la-440.wav » de la bibliothèque ? Le fichier reste sur votre disque.",
      kind: "warning",
      buttons: ["Retirer", "Annuler"],
    });
    assert.equal(question.answer, "Annuler");
    await page.waitForTimeout(300);
    assert.equal(requests("library_remove").length, 0);
    await rowOf("la-440.wav").hover();
    await remove().click();
    await rowOf("la-440.wav").waitFor({ state: "detached" });
    assert.equal(requests("library_remove").length, 1);
    assert.equal(existsSync(A), true);
  });

  it("a file deleted on disk reads Introuvable and cannot be played", async () => {
    await page.getByRole("button", { name: "Importer", exact: true }).click();
    await rowOf("longue-prise.wav").waitFor();
    unlinkSync(B);
    const long = await idOf("longue-prise.wav");
    // Playing another file marks a play, and the list read after it sees the file gone.
    await rowOf("longue-prise.wav").dblclick();
    await stateWhere((s) => s.fileId === long && s.playing, "the long file playing");
    const gone = rowOf("mi-330.wav");
    await gone.getByText("Introuvable").waitFor();
    assert.equal(await gone.getByRole("button", { name: /^Lire/ }).count(), 0);
    const loads = requests("player_load").length;
    await gone.dblclick();
    await page.waitForTimeout(300);
    assert.equal(requests("player_load").length, loads);
  });

  it("reaches the controls by role and French name", async () => {
    const playing = await mark();
    await page.getByRole("button", { name: "Pause", exact: true }).click();
    await stateWhere((s) => !s.playing, "the pause", playing);
    await page.getByRole("button", { name: "Lire longue-prise.wav" }).waitFor();
    const slider = page.getByRole("slider", { name: "Position de lecture" });
    await slider.focus();
    // One step at a time: a key starts from the position shown, which states of an earlier seek that come
    // late must not take back.
    const reads = (text) => until(async () => (await slider.getAttribute("aria-valuetext")) === text, text);
    const keyed = await mark();
    await page.keyboard.press("Home");
    await reads("0:00 sur 3:00");
    for (let i = 1; i <= 12; i++) {
      await page.keyboard.press("Shift+ArrowRight");
      await reads(`0:${String(i).padStart(2, "0")} sur 3:00`);
    }
    await stateWhere((s) => Math.abs(s.position - 12) < 0.01, "the engine at 0:12", keyed);
    assert.ok(Math.abs((await lastState()).position - 12) < 0.01);
    await page.getByRole("slider", { name: "Volume" }).waitFor();
    await page.getByRole("button", { name: "Couper le son" }).waitFor();
    await page.getByRole("button", { name: "Répéter le morceau" }).waitFor();
  });

  it("an engine error shows above the bar until closed", async () => {
    await page.getByRole("button", { name: "Lecture", exact: true }).click();
    writeFileSync(join(app.home, "control.json"), JSON.stringify({ lost: ["virtual:Sortie"] }));
    const banner = page.locator(".transport__error").getByRole("alert");
    await banner.getByText("La sortie audio a été débranchée. La lecture est en pause.").waitFor();
    await screenshot(page, "transport-error");
    await page.locator(".transport__error").getByRole("button", { name: "Fermer" }).click();
    await banner.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });
});
