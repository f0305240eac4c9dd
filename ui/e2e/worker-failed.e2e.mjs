// A worker that fails saying "jobs.cancelled", on the real back end: the separation job is shown failed in
// the jobs list, with the worker's reason in French, never as cancelled, since nobody cancelled it. The AI
// engine is a shell script standing in for the venv's python; the model comes from the test models' hub
// on a loopback server.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, normalize, sep } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, openPage, PATIENCE, screenshot, sineWav, startApp, until } from "./harness.mjs";

const MODELS = process.env.ZORVANE_TEST_MODELS_DIR;
const RUNTIME = {
  variant: "cpu",
  health: {
    protocol: 1,
    python: "3.12.16",
    torch: "2.9.1",
    cudaBuild: null,
    cuda: false,
    device: null,
    cudaError: null,
  },
  installedAt: 1700000000000,
  sizeBytes: 123456,
};
// The worker reads its request and answers with the job manager's own code, then exits.
const WORKER = `#!/bin/sh
read request
echo '{"event": "error", "code": "jobs.cancelled", "detail": "arrêt du moteur"}'
exit 1
`;

async function hubServer(root) {
  const server = createServer((req, res) => {
    const file = normalize(join(root, decodeURIComponent(new URL(req.url, "http://x").pathname)));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) return res.writeHead(404).end();
    const body = readFileSync(file);
    res.writeHead(200, { "content-length": body.length }).end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

describe("a worker job that fails", { timeout: 10 * PATIENCE }, () => {
  const fixtures = mkdtempSync(join(tmpdir(), "zv-worker-"));
  let hub, app, browser, page, errors, job;

  before(async () => {
    assert.ok(MODELS, "ZORVANE_TEST_MODELS_DIR names the test models");
    hub = await hubServer(join(MODELS, "hub"));
    app = await startApp({ env: { ZORVANE_TEST_MODEL_HUB: hub.base } });
    const runtime = join(app.dataRoot, "ai-runtime");
    mkdirSync(join(runtime, "venv", "bin"), { recursive: true });
    writeFileSync(join(runtime, "runtime.json"), JSON.stringify(RUNTIME));
    writeFileSync(join(runtime, "venv", "pyvenv.cfg"), "home = /usr/bin\nversion = 3.11.2\n");
    writeFileSync(join(runtime, "venv", "bin", "python"), WORKER);
    chmodSync(join(runtime, "venv", "bin", "python"), 0o755);

    const song = join(fixtures, "chanson.wav");
    writeFileSync(song, sineWav(1, 220));
    await app.call("library_import", { paths: [song] });
    const [file] = await until(async () => {
      const list = (await app.call("library_list")).ok;
      return list?.length === 1 && list;
    }, "the song in the library");
    const install = (await app.call("ai_model_install", { id: "htdemucs" })).ok;
    assert.equal(typeof install, "number");
    await until(async () => (await app.call("ai_models")).ok.find((m) => m.id === "htdemucs").installed, "the model");

    const id = (await app.call("ai_separate", { fileId: file.id, model: "htdemucs", preset: "balanced" })).ok;
    assert.equal(typeof id, "number");
    job = await until(async () => {
      const found = (await app.call("jobs_list")).ok.find((j) => j.id === id);
      return found && !["queued", "running", "paused"].includes(found.state) && found;
    }, "the separation's end");
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app));
  });
  after(async () => {
    await closeAll(browser, app);
    hub?.close();
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("is failed with the worker's reason, in the data and in the jobs list", async () => {
    assert.equal(job.state, "failed");
    assert.deepEqual(job.error, { code: "ai.workerFailed", params: { detail: "arrêt du moteur" } });

    // It ended before the page opened: the list holds it, with no mark to clear.
    await page.locator(".jobs-indicator").click();
    const popover = page.locator(".jobs-popover");
    const row = popover.locator(".job-row", { hasText: "Séparation des pistes" });
    await row.waitFor();
    assert.equal(await row.locator(".badge").textContent(), "Échec");
    assert.equal(await row.locator(".job-row__error").textContent(), "Le traitement IA a échoué : arrêt du moteur");
    assert.equal(await row.getByText("Annulé").count(), 0);
    await row.getByRole("button", { name: "Relancer" }).waitFor();
    await screenshot(page, "jobs-worker-failed");
    assert.deepEqual(errors, []);
  });
});
