// The page's bridge against the real back end: answers, the three kinds of failure the page receives,
// the access table, events that start and stop with a subscription, byte answers and the page's policy.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { PATIENCE, closeAll, eventually, launchBrowser, openPage, screenshot, sineWav, startApp } from "./harness.mjs";

describe("the bridge", { timeout: 5 * PATIENCE }, () => {
  let app, browser, page, errors, violations;
  before(async () => {
    app = await startApp();
    browser = await launchBrowser();
    ({ page, errors, violations } = await openPage(browser, app));
  });
  after(() => closeAll(browser, app));

  it("boots the page under its policy and shows the home screen", async () => {
    assert.deepEqual(await violations(), []);
    assert.deepEqual(errors, []);
    await screenshot(page, "home");
  });

  it("answers and refuses as the back end does", async () => {
    const outcome = await page.evaluate(async () => {
      const z = window.__ZORVANE__;
      const settle = (p) =>
        p.then(
          (ok) => ({ ok }),
          (err) => ({ err }),
        );
      const settings = await z.invoke("settings_get");
      return {
        version: await settle(z.invoke("app_version")),
        nope: await settle(z.invoke("nope")),
        jobLog: await settle(z.invoke("job_log", {})),
        bytesArgs: await settle(z.invoke("job_log", new Uint8Array([1, 2, 3]))),
        refused: await settle(z.invoke("settings_update", { settings: { ...settings, uiScale: 95 } })),
        close: await settle(z.invoke("plugin:window|close")),
        image: await settle(z.invoke("plugin:image|from_path", { path: "/etc/passwd" })),
        zoom: await settle(z.invoke("plugin:webview|set_webview_zoom", { value: 1.25 })),
      };
    });
    assert.deepEqual(outcome.version, { ok: "1.0.0" });
    assert.deepEqual(outcome.nope, { err: "Command nope not found" });
    assert.deepEqual(outcome.jobLog, {
      err: "invalid args `id` for command `job_log`: command job_log missing required key id",
    });
    // A typed array travels as a byte payload, as the headless protocol carries one.
    assert.deepEqual(outcome.bytesArgs, {
      err: "invalid args `id` for command `job_log`: command job_log expected a value for key id but the IPC call used a bytes payload",
    });
    assert.deepEqual(outcome.refused, { err: { code: "settings.invalidScale", params: { value: "95" } } });
    assert.deepEqual(outcome.close, { err: "plugin:window|close not allowed by the access table of window main" });
    assert.deepEqual(outcome.image, { err: "plugin:image|from_path is not implemented on Linux" });
    assert.deepEqual(outcome.zoom, { ok: null });
  });

  it("starts and stops events with a subscription", async () => {
    // Two clears in turn: the first subscription sees the first job and is ended; the second then sees
    // the second job run to its end, by which time the first would have seen it too.
    const seen = await page.evaluate(async () => {
      const z = window.__ZORVANE__;
      const doneOf = (events, id) =>
        new Promise((resolve) => {
          const check = () =>
            events.some((v) => v.id === id && v.state === "done") ? resolve() : setTimeout(check, 20);
          check();
        });
      const first = [];
      const second = [];
      const stopFirst = await z.listen("jobs:update", (v) => first.push(v));
      const job1 = await z.invoke("cache_clear");
      await doneOf(first, job1);
      stopFirst();
      await z.listen("jobs:update", (v) => second.push(v));
      const job2 = await z.invoke("cache_clear");
      await doneOf(second, job2);
      return { job1, job2, first: first.map((v) => v.id), second: second.map((v) => v.id) };
    });
    assert.ok(seen.first.includes(seen.job1));
    assert.ok(!seen.first.includes(seen.job2), JSON.stringify(seen));
    assert.ok(seen.second.includes(seen.job2));
  });

  it("hands byte answers over as an ArrayBuffer", async () => {
    const song = join(app.home, "la.wav");
    writeFileSync(song, sineWav(1.5));
    const peaks = await page.evaluate(async (path) => {
      const z = window.__ZORVANE__;
      const events = [];
      await z.listen("jobs:update", (v) => events.push(v));
      const job = await z.invoke("library_import", { paths: [path] });
      await new Promise((resolve, reject) => {
        const check = () => {
          const end = events.find((v) => v.id === job && ["done", "failed"].includes(v.state));
          if (!end) return setTimeout(check, 20);
          if (end.state === "done") resolve();
          else reject(new Error(JSON.stringify(end)));
        };
        check();
      });
      const [file] = await z.invoke("library_list");
      const bytes = await z.invoke("library_peaks", { id: file.id });
      return { isBuffer: bytes instanceof ArrayBuffer, size: bytes.byteLength };
    }, song);
    assert.equal(peaks.isBuffer, true);
    assert.ok(peaks.size > 0);
  });

  it("blocks the page's connections to anywhere but its own origin", async () => {
    const result = await page.evaluate(async () => {
      try {
        await fetch("https://example.invalid/");
        return "fetched";
      } catch (e) {
        return e.name;
      }
    });
    assert.equal(result, "TypeError");
    // The violation's event is a task of its own, which may come after the refusal.
    await eventually(async () => {
      const blocked = await violations();
      assert.ok(
        blocked.some((v) => v.blockedURI.startsWith("https://example.invalid") && v.directive === "connect-src"),
        JSON.stringify(blocked),
      );
    });
  });
});
