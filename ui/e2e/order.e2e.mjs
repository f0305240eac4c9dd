// Requests reach the back end in the order the page sent them, however many are in flight.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { PATIENCE, closeAll, launchBrowser, openPage, startApp } from "./harness.mjs";

describe("request order", { timeout: 5 * PATIENCE }, () => {
  let app, browser, page;
  before(async () => {
    app = await startApp({ env: { ZORVANE_IPC_LOG: "{home}/ipc.jsonl" } });
    browser = await launchBrowser();
    ({ page } = await openPage(browser, app));
  });
  after(() => closeAll(browser, app));

  it("logs 1,000 interleaved seeks and plays in the order sent", async () => {
    const sent = await page.evaluate(async () => {
      const z = window.__ZORVANE__;
      const sent = [];
      const calls = [];
      for (let i = 0; i < 1000; i++) {
        const seek = i % 3 !== 2;
        sent.push(seek ? `seek ${i / 10}` : "play");
        calls.push(seek ? z.invoke("player_seek", { seconds: i / 10 }) : z.invoke("player_play"));
      }
      await Promise.allSettled(calls);
      return sent;
    });
    const logged = readFileSync(join(app.home, "ipc.jsonl"), "utf8")
      .trim()
      .split("\n")
      .map((l) => JSON.parse(l))
      .filter((r) => r.cmd === "player_seek" || r.cmd === "player_play")
      .map((r) => (r.cmd === "player_seek" ? `seek ${r.args.seconds}` : "play"));
    assert.equal(logged.length, 1000);
    assert.deepEqual(logged, sent);
  });
});
