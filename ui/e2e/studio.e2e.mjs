// The studio on the real back end with a project of two generated tracks: Space plays it, the ruler seeks
// and draws loops, the lanes stay still while the playhead moves, a long fader drag never shows an older
// value, a WAV export goes through the save dialog, and a moved source is relinked. Dialogs are answered
// from a script; the shell logs every request.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  closeAll,
  jsonLines,
  launchBrowser,
  openPage,
  PATIENCE,
  screenshot,
  sineWav,
  startApp,
  until,
} from "./harness.mjs";

const fixtures = mkdtempSync(join(tmpdir(), "zv-studio-"));
const A = join(fixtures, "basse.wav");
const B = join(fixtures, "voix.wav");
const OTHER = join(fixtures, "voix-autre-prise.wav");
const MIX = join(fixtures, "mix.wav");
writeFileSync(A, sineWav(8, 110));
writeFileSync(B, sineWav(5, 660));
writeFileSync(OTHER, sineWav(5, 550));
writeFileSync(
  join(fixtures, "dialogs.json"),
  JSON.stringify({ save: [MIX], open: [OTHER, OTHER], message: ["Annuler", "Utiliser ce fichier"] }),
);

// Runs in the page before the bridge: counts the answers that came back for each command, so a test can
// wait for the page to have what it asked for rather than for a quiet moment.
function watchAnswers() {
  const Native = globalThis.WebSocket;
  const asked = new Map();
  globalThis.__answered = {};
  globalThis.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (e) => {
        try {
          const cmd = asked.get(JSON.parse(e.data).id);
          if (cmd !== undefined) globalThis.__answered[cmd] = (globalThis.__answered[cmd] ?? 0) + 1;
        } catch {
          // not a JSON line: nothing to count
        }
      });
    }
    send(text) {
      try {
        const { id, cmd } = JSON.parse(text);
        asked.set(id, cmd);
      } catch {
        // not a JSON line: nothing to count
      }
      super.send(text);
    }
  };
}

describe("the studio with a project of two tracks", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors, project;
  const requests = (cmd) => jsonLines(join(app.home, "ipc.log")).filter((r) => r.cmd === cmd);
  const dialogs = (kind) => jsonLines(join(app.home, "dialogs.log")).filter((d) => d.kind === kind);
  const backEnd = async () => (await app.call("project_current")).ok;
  const player = async () => (await app.call("player_state")).ok;
  const ruler = () => page.locator(".timeline__ruler");
  const zoom = async () => Number((await page.getByText(/^\d+ px\/s$/).textContent()).split(" ")[0]);

  before(async () => {
    app = await startApp({
      env: {
        ZORVANE_DIALOG_SCRIPT: join(fixtures, "dialogs.json"),
        ZORVANE_DIALOG_LOG: "{home}/dialogs.log",
        ZORVANE_IPC_LOG: "{home}/ipc.log",
      },
    });
    assert.ok((await app.call("library_import", { paths: [A, B] })).ok !== undefined);
    await until(async () => (await app.call("library_list")).ok?.length === 2, "the WAVs in the library");
    const ids = (await app.call("library_list")).ok.map((f) => f.id);
    // The name holds characters no file name can: the export proposes them replaced.
    project = (await app.call("project_create", { name: "a/b:c" })).ok;
    assert.equal((await app.call("project_add_tracks", { fileIds: ids })).ok.document.tracks.length, 2);
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/studio", init: watchAnswers }));
    await page.getByRole("slider", { name: "Timeline du projet" }).waitFor();
    // Counts the lane layer's redraws (each one starts by clearing it) and times every animation frame
    // callback that drew the ruler, the playhead's layer.
    await page.evaluate(() => {
      const lanes = document.querySelectorAll(".timeline__canvas")[0].getContext("2d");
      const clearLanes = lanes.clearRect.bind(lanes);
      globalThis.__laneDraws = 0;
      lanes.clearRect = (...a) => ((globalThis.__laneDraws += 1), clearLanes(...a));
      const rulerCtx = document.querySelector(".timeline__ruler").getContext("2d");
      const clearRuler = rulerCtx.clearRect.bind(rulerCtx);
      let drew = false;
      rulerCtx.clearRect = (...a) => ((drew = true), clearRuler(...a));
      globalThis.__headFrames = [];
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) =>
        raf((ts) => {
          drew = false;
          const t0 = performance.now();
          cb(ts);
          if (drew) globalThis.__headFrames.push(performance.now() - t0);
        });
    });
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  /** Lane redraws and playhead frames over at least `ms` of playback and at least 20 frames. */
  const watchPlayback = async (ms) => {
    await page.evaluate(() => {
      globalThis.__laneDraws = 0;
      globalThis.__headFrames = [];
    });
    await page.waitForTimeout(ms);
    await until(() => page.evaluate(() => globalThis.__headFrames.length >= 20), "twenty playhead frames");
    return page.evaluate(() => ({ lanes: globalThis.__laneDraws, frames: [...globalThis.__headFrames] }));
  };
  const report = (what, frames) => {
    const sorted = [...frames].sort((x, y) => x - y);
    const mean = sorted.reduce((s, v) => s + v, 0) / Math.max(1, sorted.length);
    const p95 = sorted[Math.floor(sorted.length * 0.95)] ?? 0;
    console.log(
      `# ${what}: ${sorted.length} frames, mean ${mean.toFixed(3)} ms, p95 ${p95.toFixed(3)} ms, max ${(sorted.at(-1) ?? 0).toFixed(3)} ms (goal < 2 ms)`,
    );
  };

  it("Space plays the project; the lanes are not redrawn while the playhead moves", async () => {
    // The tracks' peaks arrive after the page: playback starts once both have come back and the lanes
    // have drawn them (no redraw over a few frames). A quiet half second is no proof on a loaded machine.
    await until(() => page.evaluate(() => (globalThis.__answered.project_track_peaks ?? 0) >= 2), "the peaks");
    await page.evaluate(async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      for (let still = 0, seen = globalThis.__laneDraws; still < 5;) {
        await frame();
        still = seen === globalThis.__laneDraws ? still + 1 : 0;
        seen = globalThis.__laneDraws;
      }
    });
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Space");
    await until(async () => {
      const s = await player();
      return s.project === project.path && s.playing;
    }, "the project playing");
    assert.deepEqual(
      requests("studio_load").map((r) => r.args),
      [{ autoplay: true }],
    );
    await page.getByRole("button", { name: "Pause", exact: true }).first().waitFor();
    const seen = await watchPlayback(1500);
    report("playhead layer while playing", seen.frames);
    assert.equal(seen.lanes, 0, "lane redraws during playback");
  });

  it("a click on the ruler seeks; a drag from right to left sets the loop in order", async () => {
    const box = await ruler().boundingBox();
    const y = box.y + box.height / 2;
    const px = await zoom();
    const seeksBefore = requests("player_seek").length;
    await page.mouse.click(box.x + 3 * px, y);
    await until(() => requests("player_seek").length > seeksBefore, "the seek");
    const seek = requests("player_seek").at(-1).args.seconds;
    assert.ok(Math.abs(seek - 3) < 0.1, `seek to ${seek}`);
    assert.equal(requests("player_loop").length, 0);

    await page.mouse.move(box.x + 6 * px, y);
    await page.mouse.down();
    await page.mouse.move(box.x + 2 * px, y, { steps: 8 });
    await page.mouse.up();
    await until(() => requests("player_loop").length === 1, "the loop");
    const [from, to] = requests("player_loop")[0].args.looped;
    assert.ok(Math.abs(from - 2) < 0.1 && Math.abs(to - 6) < 0.1, `loop ${from}..${to}`);
    await until(async () => (await player()).looped !== null, "the engine's loop");
    await page.getByText(/^Boucle 0:02 à 0:06$/).waitFor();
    assert.equal(requests("studio_load").length, 1, "the engine already held the project");
  });

  it("with a loop set the lanes stay still too while the project plays", async () => {
    // On a slow machine the eight seconds may have run out before the loop was set: play again, which
    // the loop then keeps going.
    if (!(await player()).playing) {
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press("Space");
      await until(async () => (await player()).playing, "the project playing in its loop");
    }
    const seen = await watchPlayback(1500);
    report("playhead layer while looping", seen.frames);
    assert.equal(seen.lanes, 0, "lane redraws during looped playback");
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Space");
    await until(async () => !(await player()).playing, "the pause");
    assert.equal(requests("player_pause").length, 1);
  });

  it("a drag of a hundred values shows only newer values and ends on the back end's", async () => {
    const master = page.getByRole("slider", { name: "Volume du projet" });
    await master.evaluate((el) => {
      globalThis.__shown = [];
      new MutationObserver(() => globalThis.__shown.push(el.getAttribute("aria-valuetext"))).observe(el, {
        attributes: true,
        attributeFilter: ["aria-valuetext"],
      });
    });
    const before = requests("project_apply").length;
    const box = await master.boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + 1, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 1, y, { steps: 300 });
    await page.mouse.up();
    await until(async () => (await backEnd()).document.masterDb === 12, "the drag's end in the back end");
    const sent = requests("project_apply").slice(before);
    const shown = await page.evaluate(() => globalThis.__shown);
    const dbOf = (text) =>
      Number(
        text
          .replace("\u2212", "-")
          .replace(",", ".")
          .replace(/[^\d.+-]/g, ""),
      );
    const values = shown.map(dbOf);
    console.log(`# fader drag: ${sent.length} applies sent, ${values.length} values shown`);
    assert.ok(sent.length >= 100, `a hundred values at least, got ${sent.length}`);
    assert.equal(new Set(sent.map((r) => r.args.gesture)).size, 1);
    for (let i = 1; i < values.length; i++)
      assert.ok(values[i] >= values[i - 1], `shown ${shown[i - 1]} then ${shown[i]}`);
    assert.equal(values.at(-1), 12);
    // The whole drag is one undo step.
    await page.getByRole("button", { name: "Annuler", exact: true }).click();
    await until(async () => (await backEnd()).document.masterDb === 0, "the drag undone at once");
  });

  it("shows the tempo and versions popovers and the add-tracks dialog", async () => {
    await app.call("project_version_create", { label: "Avant les voix" });
    await page.getByRole("button", { name: "Vitesse et tonalité" }).click();
    await page.getByRole("slider", { name: "Vitesse" }).waitFor();
    await screenshot(page, "studio-tempo");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Versions", exact: true }).click();
    await page.getByText("Avant les voix").waitFor();
    await screenshot(page, "studio-versions");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Ajouter des pistes" }).first().click();
    await page.getByRole("dialog").getByRole("checkbox").first().click();
    await page.getByRole("dialog").getByRole("button", { name: "Ajouter 1 piste" }).waitFor();
    await screenshot(page, "studio-add-tracks");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
  });

  it("exports the mix as WAV through the save dialog, proposing the name made safe", async () => {
    await page.getByRole("button", { name: "Exporter l'audio" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("2 sur 2").waitFor();
    await screenshot(page, "studio-export");
    await dialog.getByRole("button", { name: "Exporter…" }).click();
    await dialog.waitFor({ state: "detached" });
    const exportsDir = (await app.call("settings_get")).ok.exportsDir;
    const [save] = dialogs("save");
    assert.equal(save.args.defaultPath, `${exportsDir}/a_b_c.wav`);
    assert.equal(save.args.title, "Exporter le mixage");
    assert.deepEqual(save.args.filters, [{ name: "Fichier WAV", extensions: ["wav"] }]);
    const [render] = requests("project_render");
    assert.deepEqual(render.args, { path: project.path, dest: MIX, format: "pcm24", rate: 44100, encode: null });
    const job = await until(async () => {
      const j = (await app.call("jobs_list")).ok.find((x) => x.kind === "project.render");
      return j && ["done", "failed"].includes(j.state) ? j : null;
    }, "the render job's end");
    assert.equal(job.state, "done", JSON.stringify(job));
    const wav = readFileSync(MIX);
    assert.equal(wav.subarray(0, 4).toString(), "RIFF");
    // Eight seconds of 24-bit stereo at the sources' 44.1 kHz.
    assert.ok(Math.abs(wav.length - 8 * 44100 * 6) < 44100 * 6 * 0.1, `${wav.length} bytes`);
  });

  it("a moved source: the lane says so; relinking other content asks, and forces only when confirmed", async () => {
    unlinkSync(B);
    await page.reload();
    await page.getByText("Introuvable").waitFor();
    await screenshot(page, "studio-missing-lane");
    const relink = page.getByRole("button", { name: "Réassocier", exact: true });
    await relink.click();
    await until(() => dialogs("message").length === 1, "the first question");
    const question = dialogs("message")[0];
    assert.equal(question.args.title, "Réassocier la source");
    assert.equal(
      question.args.message,
      "Ce fichier n'a pas le même contenu que la source d'origine de « voix ». L'utiliser quand même ?",
    );
    assert.deepEqual(question.args.buttons, ["Utiliser ce fichier", "Annuler"]);
    await page.waitForTimeout(300);
    assert.deepEqual(
      requests("project_relink").map((r) => r.args.force),
      [false],
    );

    await relink.click();
    await until(() => requests("project_relink").length === 3, "the forced relink");
    assert.deepEqual(
      requests("project_relink").map((r) => r.args.force),
      [false, false, true],
    );
    assert.equal(requests("project_relink")[2].args.path, OTHER);
    await until(async () => (await backEnd()).missing.length === 0, "the source found again");
    await relink.waitFor({ state: "detached" });
    assert.equal(existsSync(B), false);
    assert.deepEqual(errors, []);
  });
});
