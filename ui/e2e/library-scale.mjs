// Not a test: the library drawer over 10,000 imported files, on the real back end in chromium. Reports the
// time from the list's arrival to the painted drawer (goal: at most 200 ms) and, scrolling the whole list
// one step per frame, the React commits per frame (goal: at most 1).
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
      const bridge = globalThis.__ZORVANE__;
      const invoke = bridge.invoke.bind(bridge);
      bridge.invoke = (cmd, args) => {
        const answer = invoke(cmd, args);
        if (cmd === "library_list") answer.then(() => (globalThis.__listArrived ??= performance.now()));
        return answer;
      };
    },
  });
  const painted = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const check = () => {
          if (globalThis.__listArrived !== undefined && document.querySelector(".lib-row") !== null) {
            // The frame after the one that holds the rows has been painted.
            requestAnimationFrame(() => resolve(performance.now() - globalThis.__listArrived));
          } else requestAnimationFrame(check);
        };
        check();
      }),
  );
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
            resolve({ frames: perFrame.length, commits: perFrame.reduce((a, b) => a + b, 0), max: Math.max(...perFrame) });
            return;
          }
          area.scrollTop += 40;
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
