// Not a test: the library drawer over 10,000 imported files, on the real back end in chromium. Reports the
// time from the list's arrival to the painted drawer (goal: at most 200 ms) and, scrolling the whole list
// 200 px per frame, the React commits per frame (goal: at most 1).
//
//   ZORVANE_PROGRAM=build-test/app/zorvane node ui/e2e/library-scale.mjs [count]
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { closeAll, launchBrowser, openPage, sineWav, startApp } from "./harness.mjs";

const COUNT = Number(process.argv[2] ?? 10_000);

async function untilDone(app, job) {
  for (;;) {
    const view = (await app.call("jobs_list")).ok.find((j) => j.id === job);
    if (view && ["done", "failed", "cancelled"].includes(view.state)) return view;
    await new Promise((r) => setTimeout(r, 500));
  }
}

const app = await startApp();
let browser;
try {
  const folder = join(app.home, "bibliotheque");
  mkdirSync(folder);
  const wav = sineWav(0.05, 440, 8000);
  for (let i = 0; i < COUNT; i++) writeFileSync(join(folder, `prise-${String(i).padStart(5, "0")}.wav`), wav);
  const started = Date.now();
  const job = (await app.call("library_import", { paths: [folder] })).ok;
  const outcome = await untilDone(app, job);
  console.log(`import of ${COUNT} files: ${outcome.state} in ${((Date.now() - started) / 1000).toFixed(1)} s`);

  browser = await launchBrowser();
  // Counts React's commits through the hook its developer tools use, and notes when the list arrives.
  const { page } = await openPage(browser, app, {
    boot: false,
    path: "/#/bibliotheque",
    init: () => {
      globalThis.__commits = 0;
      globalThis.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
        supportsFiber: true,
        renderers: new Map(),
        inject: () => 1,
        checkDCE: () => undefined,
        onCommitFiberRoot: () => void (globalThis.__commits += 1),
        onCommitFiberUnmount: () => undefined,
        onPostCommitFiberRoot: () => undefined,
      };
      // The bridge is frozen: the list's answer is noted on the socket, before the bridge reads it.
      const Native = WebSocket;
      let listId = null;
      globalThis.__armList = () => {
        listId = null;
        globalThis.__listArrived = undefined;
      };
      globalThis.WebSocket = class extends Native {
        send(text) {
          const msg = JSON.parse(text);
          if (msg.cmd === "library_list" && listId === null) listId = msg.id;
          super.send(text);
        }
        set onmessage(handler) {
          super.onmessage = (e) => {
            if (globalThis.__listArrived === undefined && listId !== null && JSON.parse(e.data).id === listId)
              globalThis.__listArrived = performance.now();
            handler(e);
          };
        }
      };
    },
  });
  // The drawer is open with the whole list; one more import makes the store read the list again, and the
  // new file, the newest, comes first.
  await page
    .locator(".lib-row")
    .first()
    .waitFor({ timeout: 10 * 60_000 });
  await page.evaluate(() => {
    globalThis.__armList();
    const check = () => {
      const first = document.querySelector(".lib-row");
      if (globalThis.__listArrived !== undefined && first?.textContent.includes("nouvelle-prise.wav")) {
        // The frame after the one that holds the new rows has been painted.
        requestAnimationFrame(() => (globalThis.__painted = performance.now() - globalThis.__listArrived));
      } else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
  const extra = join(app.home, "nouvelle-prise.wav");
  writeFileSync(extra, wav);
  await app.call("library_import", { paths: [extra] });
  const painted = await (
    await page.waitForFunction(() => globalThis.__painted, null, { timeout: 10 * 60_000 })
  ).jsonValue();
  console.log(`list arrival to painted drawer: ${painted.toFixed(0)} ms (goal ≤ 200 ms)`);

  const scroll = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const area = document.querySelector(".drawer__list-area");
        const perFrame = [];
        let last = globalThis.__commits;
        const step = () => {
          const now = globalThis.__commits;
          perFrame.push(now - last);
          last = now;
          if (area.scrollTop + area.clientHeight >= area.scrollHeight - 1) {
            resolve({
              frames: perFrame.length,
              commits: perFrame.reduce((a, b) => a + b, 0),
              max: Math.max(...perFrame),
            });
            return;
          }
          // A brisk scroll: the window moves every frame.
          area.scrollTop += 200;
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );
  console.log(
    `scrolling ${COUNT} rows: ${scroll.frames} frames, ${scroll.commits} commits, ` +
      `${(scroll.commits / scroll.frames).toFixed(2)} a frame on average, at most ${scroll.max} in one (goal ≤ 1)`,
  );
} finally {
  await closeAll(browser, app);
}
