// The page's start on the real back end: settings saved before the page loads shape its first frame, its
// two faces fetched with the bundle, the library address as the first entry, the frame in both themes,
// and the jobs popover driven by keyboard.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  PATIENCE,
  closeAll,
  eventually,
  jsonLines,
  launchBrowser,
  openPage,
  screenshot,
  startApp,
  until,
} from "./harness.mjs";

const requests = (app) => jsonLines(join(app.home, "ipc.jsonl"));

// Notes, from before the page's script runs, the theme the root carries when the application first
// renders into #root.
const FIRST_RENDER = () => {
  new MutationObserver((_, observer) => {
    const root = document.getElementById("root");
    if (root === null || root.childElementCount === 0) return;
    globalThis.__firstRender = { theme: document.documentElement.dataset.theme ?? null };
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
};

// The time of the application's first render into #root, in the page's clock.
const FIRST_RENDER_TIME = () => {
  new MutationObserver((_, observer) => {
    if ((document.getElementById("root")?.childElementCount ?? 0) === 0) return;
    globalThis.__firstRenderAt = performance.now();
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
};

describe("start-up with saved settings", { timeout: 5 * PATIENCE }, () => {
  let app, browser;
  before(async () => {
    app = await startApp({ env: { ZORVANE_IPC_LOG: "{home}/ipc.jsonl" } });
    // Saved through the program's input before any page exists.
    const saved = (await app.call("settings_get")).ok;
    const stored = await app.call("settings_update", { settings: { ...saved, theme: "light", uiScale: 110 } });
    assert.ok(stored.ok, JSON.stringify(stored));
    browser = await launchBrowser();
  });
  after(() => closeAll(browser, app));

  it("paints its first frame light and zooms right after reading the settings, before any other request", async (t) => {
    // The log holds the program's input too: the page's requests come after the two above.
    const before = requests(app).length;
    const { page, context, errors } = await openPage(browser, app, { init: FIRST_RENDER });
    await page.waitForFunction(() => globalThis.__firstRender !== undefined);
    assert.deepEqual(await page.evaluate(() => globalThis.__firstRender), { theme: "light" });
    await until(() => requests(app).length >= before + 3, "the stores' first requests");
    const [first, second] = requests(app).slice(before);
    assert.deepEqual(first.cmd, "settings_get");
    assert.deepEqual(second, { cmd: "plugin:webview|set_webview_zoom", args: { value: 1.1 } });
    assert.deepEqual(errors, []);
    // Reported, not asserted: the time from navigation to the first painted content.
    const paint = await page.evaluate(
      () => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? null,
    );
    t.diagnostic(`first contentful paint: ${paint === null ? "not reported" : `${Math.round(paint)} ms`}`);
    await screenshot(page, "frame-light");
    await context.close();
  });

  it("leaves the library address as the first entry for the home page, replacing it, with the drawer open", async () => {
    const { page, context, errors } = await openPage(browser, app, {
      path: "/#/bibliotheque",
      init: () => (globalThis.__historyAtStart = history.length),
    });
    await page.waitForFunction(() => location.hash === "#/");
    assert.equal(await page.evaluate(() => history.length - globalThis.__historyAtStart), 0);
    const nav = page.getByRole("navigation", { name: "Navigation principale" });
    // The address is replaced at once; the drawer's state is drawn in the render after.
    await eventually(async () =>
      assert.equal(await nav.getByRole("button", { name: "Bibliothèque" }).getAttribute("aria-pressed"), "true"),
    );
    await page.getByRole("complementary", { name: "Bibliothèque" }).waitFor();
    assert.deepEqual(errors, []);
    await screenshot(page, "frame-light-drawer");
    await context.close();
  });

  it("fetches the two faces of the first page with the bundle, once each, before its first render", async () => {
    const { page, context, errors } = await openPage(browser, app, { init: FIRST_RENDER_TIME });
    await page.evaluate(() => document.fonts.ready);
    const found = await page.evaluate(() => ({
      preloads: [...document.querySelectorAll('link[rel="preload"][as="font"]')].map((l) => l.href),
      fetched: performance.getEntriesByType("resource").map((e) => ({ url: e.name, start: e.startTime })),
      loaded: [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family),
      rendered: globalThis.__firstRenderAt,
    }));
    assert.deepEqual(
      found.preloads.map((u) => new URL(u).pathname.replace(/-[A-Za-z0-9_-]{8}\.woff2$/, "")),
      ["/assets/onest-latin-wght-normal", "/assets/bricolage-grotesque-latin-wght-normal"],
    );
    for (const url of found.preloads) {
      // A preload whose request differs from the stylesheet's (its CORS mode) is fetched a second time.
      const fetches = found.fetched.filter((e) => e.url === url);
      assert.equal(fetches.length, 1, `${url} fetched ${fetches.length} times`);
      assert.ok(
        fetches[0].start < found.rendered,
        `${url} asked at ${fetches[0].start} ms, rendered at ${found.rendered}`,
      );
    }
    assert.ok(
      found.loaded.includes("Onest Variable") && found.loaded.includes("Bricolage Grotesque Variable"),
      found.loaded.join(),
    );
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the frame and the jobs popover", { timeout: 5 * PATIENCE }, () => {
  let app, browser, page, errors, job;
  before(async () => {
    // Enough cache files that the clearing is still running when it is paused. A busy machine can run
    // the job to its end before the pause arrives: then again in a fresh program, with twice the files,
    // so that the popover lists one job.
    let paused;
    for (let files = 3000; ; files *= 2) {
      app = await startApp({ env: { ZORVANE_IPC_LOG: "{home}/ipc.jsonl" } });
      const peaks = join(app.dataRoot, "cache", "peaks");
      mkdirSync(peaks, { recursive: true });
      for (let i = 0; i < files; i++) writeFileSync(join(peaks, `f${i}`), "0123456789");
      job = (await app.call("cache_clear")).ok;
      paused = await app.call("job_pause", { id: job });
      if (paused.ok !== undefined || paused.err?.code !== "jobs.invalidAction" || files >= 48000) break;
      await closeAll(undefined, app);
    }
    assert.ok(paused.ok !== undefined, JSON.stringify(paused));
    await app.waitLine((l) => l.event === "jobs:update" && JSON.stringify(l).includes('"paused"'));
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app));
  });
  after(() => closeAll(browser, app));

  it("shows the dark frame and the collapsed sidebar", async () => {
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    await screenshot(page, "frame-dark");
    const collapse = page.getByRole("button", { name: "Réduire le menu" });
    await collapse.click();
    await page.locator(".sidebar--collapsed").waitFor();
    await screenshot(page, "sidebar-collapsed");
    await page.getByRole("button", { name: "Déplier le menu" }).click();
    await page.locator(".sidebar--collapsed").waitFor({ state: "detached" });
  });

  it("reads 1 en cours for the paused job, opens with Enter, acts, and closes with Escape on its button", async () => {
    const indicator = page.getByRole("button", { name: "1 en cours" });
    await indicator.waitFor();
    await indicator.focus();
    await page.keyboard.press("Enter");
    const popover = page.getByRole("dialog");
    await popover.getByText("Nettoyage du cache").waitFor();
    await popover.getByText("En pause").waitFor();
    await screenshot(page, "jobs-popover");

    // The log, then resuming the job, both by keyboard.
    const log = popover.getByRole("button", { name: "Afficher le journal" });
    await log.focus();
    await page.keyboard.press("Enter");
    await until(() => requests(app).some((r) => r.cmd === "job_log" && r.args.id === job), "job_log in the log");
    const resume = popover.getByRole("button", { name: "Reprendre" });
    await resume.focus();
    await page.keyboard.press("Enter");
    await until(() => requests(app).some((r) => r.cmd === "job_resume" && r.args.id === job), "job_resume in the log");
    await popover.getByText("Terminé").waitFor();

    await page.keyboard.press("Escape");
    await popover.waitFor({ state: "detached" });
    // The focus goes back once the popover has gone, a moment after it leaves the page.
    await until(
      () => page.evaluate(() => document.activeElement?.classList.contains("jobs-indicator") === true),
      "the focus back on the indicator",
    );
    assert.deepEqual(errors, []);
  });
});
