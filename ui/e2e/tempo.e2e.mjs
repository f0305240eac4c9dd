// "Vitesse et tonalité" while a session plays, on the real back end: the "Tonalité" slider dragged by hand
// from −7 to 0 sends its steps as one gesture, and what the virtual output played meanwhile never falls
// quiet and ends on the last value, not on a step the hand has left. Eight stretched tracks: with the
// browser beside them they fit two cores in real time; the engine's test and benchmark take the 33 of a
// large session, which alone fill two cores.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  closeAll,
  eventually,
  jsonLines,
  launchBrowser,
  openPage,
  PATIENCE,
  screenshot,
  sineWav,
  startApp,
  until,
} from "./harness.mjs";

const TRACKS = 8;
const TONE = 1760; // high enough for 20 ms windows to tell semitones apart
const RATE = 48000; // the virtual output's
const fixtures = mkdtempSync(join(tmpdir(), "zv-tempo-"));
const SOURCE = join(fixtures, "la.wav");
writeFileSync(SOURCE, sineWav(30, TONE));

/** The left channel of the virtual output so far (32-bit float stereo), read while it grows. */
function leftChannel(path) {
  const bytes = readFileSync(path);
  const at = bytes.indexOf("data");
  if (at < 0) return new Float32Array(0);
  const frames = Math.floor((bytes.length - at - 8) / 8);
  const out = new Float32Array(frames);
  for (let i = 0; i < frames; i++) out[i] = bytes.readFloatLE(at + 8 + 8 * i);
  return out;
}

/** The transposition of the tone (−12 … 12 semitones) strongest over `len` frames from `from`. */
function semitonesAt(x, from, len) {
  let best = 0;
  let bestMagnitude = -1;
  for (let st = -12; st <= 12; st++) {
    const hz = TONE * 2 ** (st / 12);
    let re = 0;
    let im = 0;
    for (let i = 0; i < len; i++) {
      const w = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (len - 1));
      const ph = (2 * Math.PI * hz * i) / RATE;
      re += w * x[from + i] * Math.cos(ph);
      im += w * x[from + i] * Math.sin(ph);
    }
    const m = Math.hypot(re, im);
    if (m > bestMagnitude) [best, bestMagnitude] = [st, m];
  }
  return best;
}

const rms = (x, from, len) => Math.sqrt(x.subarray(from, from + len).reduce((e, v) => e + v * v, 0) / len);

describe("the pitch slider of a session, dragged while it plays", { timeout: 10 * PATIENCE }, () => {
  let app, browser, page, errors;
  const output = () => join(app.home, "out.wav");

  before(async () => {
    app = await startApp({ env: { ZORVANE_IPC_LOG: "{home}/ipc.log" } });
    await app.call("library_import", { paths: [SOURCE] });
    const [file] = await until(async () => {
      const list = (await app.call("library_list")).ok;
      return list?.length === 1 && list;
    }, "the file in the library");
    await app.call("project_create", { name: "Grande session" });
    const view = (await app.call("project_add_tracks", { fileIds: Array(TRACKS).fill(file.id) })).ok;
    assert.equal(view.document.tracks.length, TRACKS);
    // The tones add up in phase: the master brings them back to one tone's level (8 × 10^(−18/20) ≈ 1).
    await app.call("project_apply", { document: { ...view.document, semitones: -7, masterDb: -18 }, gesture: null });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/studio" }));
    await page.getByRole("button", { name: "Lire le projet" }).click();
    await until(async () => (await app.call("player_state")).ok.position > 1, "the session playing");
  });
  after(async () => {
    await closeAll(browser, app);
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("plays on without a gap and ends on the last value", async () => {
    await page.getByRole("button", { name: /^Vitesse et tonalité/ }).click();
    const slider = page.getByRole("slider", { name: "Tonalité" });
    assert.equal(await slider.inputValue(), "-7");
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    // The thumb's centre for a value, on a native range's track (the thumb's width is kept at the ends).
    const thumb = 16;
    const at = (value) => box.x + thumb / 2 + ((value + 12) / 24) * (box.width - thumb);

    const appliesBefore = jsonLines(join(app.home, "ipc.log")).filter((r) => r.cmd === "project_apply").length;
    const before = leftChannel(output()).length;
    await page.mouse.move(at(-7), y);
    await page.mouse.down();
    for (let st = -6; st <= 0; st++) {
      await page.mouse.move(at(st), y, { steps: 4 });
      await page.waitForTimeout(40); // the pace of a hand on the slider, not a wait for the program
    }
    await page.mouse.up();
    const released = leftChannel(output()).length;
    await eventually(async () => assert.equal(await slider.inputValue(), "0"));
    await screenshot(page, "tempo-drag");

    // One gesture: the whole drag is one undo step of the document. The last step is in the log once the
    // document has it: the log is the back end's, and a request is on its way a moment.
    await until(async () => (await app.call("project_current")).ok.document.semitones === 0, "the document at 0");
    const applies = jsonLines(join(app.home, "ipc.log"))
      .filter((r) => r.cmd === "project_apply")
      .slice(appliesBefore);
    // Each semitone the hand passes, in order: seven changes, of which only the last must be heard.
    assert.deepEqual(
      applies.map((r) => r.args.document.semitones),
      [-6, -5, -4, -3, -2, -1, 0],
    );
    const gestures = new Set(applies.map((r) => r.args.gesture));
    assert.equal(gestures.size, 1, [...gestures].join(", "));
    assert.match([...gestures][0], /^Tonalité:/);

    // A second of what the output played after the release.
    await until(() => leftChannel(output()).length >= released + RATE, "a second after the release");
    const x = leftChannel(output());
    const steady = rms(x, before - RATE / 4, RATE / 4);
    assert.ok(steady > 0.05, `the session plays (${steady})`);
    const window = RATE / 100;
    for (let w = before - RATE / 4; w + window <= released + RATE; w += window / 2) {
      const level = rms(x, w, window);
      assert.ok(
        level > steady / 4,
        `quiet at ${((w - before) / RATE).toFixed(3)} s from the press: ${level.toFixed(4)}`,
      );
    }
    assert.equal(semitonesAt(x, before - RATE / 4, RATE / 50), -7);
    for (let w = released + RATE / 2; w + RATE / 50 <= released + RATE; w += RATE / 50)
      assert.equal(semitonesAt(x, w, RATE / 50), 0, `${((w - released) / RATE).toFixed(2)} s after the release`);
    assert.equal((await app.call("player_state")).ok.playing, true);
    assert.deepEqual(errors, []);
  });
});
