// The group "IA locale" on the real back end, without the network: the engine installs from a loopback
// server that serves a shell script standing in for uv (its venv is Debian's python3 with its own torch,
// so the health check the back end runs is real), and the separation models come from the test models'
// hub on another loopback server. Both servers can hold a transfer or a step until the test has looked.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, normalize, sep } from "node:path";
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
} from "./harness.mjs";

const PYTHON = process.env.ZORVANE_PYTHON ?? "/usr/bin/python3";
const MODELS = process.env.ZORVANE_TEST_MODELS_DIR;

// The uv calls the installation makes: "python install" (held until $FAKE_UV_DIR/python.go exists, so
// that the page can be seen on that step), "venv" (a venv of Debian's python3 over its system packages)
// and "pip sync" (checks the requirement text's pin and fills the cache a little).
const FAKE_UV = `#!/bin/sh
ctl="$FAKE_UV_DIR"
for a in "$@"; do last="$a"; done
echo "$1" >> "$ctl/calls"
case "$1" in
  python)
    mkdir -p "$UV_PYTHON_INSTALL_DIR/cpython-3.12-linux-x86_64-gnu/bin" || exit 4
    n=0
    while [ ! -e "$ctl/python.go" ]; do
      sleep 0.1
      n=$((n + 1))
      [ "$n" -lt 3000 ] || { echo "never released" >&2; exit 6; }
    done ;;
  venv)
    '${PYTHON}' -m venv --system-site-packages --without-pip --clear "$last" || exit 4 ;;
  pip)
    grep -q '^torch==' "$last" || { echo "no torch pin in $last" >&2; exit 5; }
    mkdir -p "$UV_CACHE_DIR/wheels" && head -c 200000 /dev/zero > "$UV_CACHE_DIR/wheels/w.whl" || exit 4 ;;
  *)
    echo "unknown call $1" >&2
    exit 9 ;;
esac
`;

/**
 * Serves the files under `root`. `hold(path, bytes)` makes the next request of `path` send its first
 * `bytes` and wait for the returned release function before sending the rest.
 */
async function fileServer(root) {
  const holds = new Map();
  const releases = [];
  const requested = [];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    requested.push(path);
    const file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) return res.writeHead(404).end();
    const body = readFileSync(file);
    res.writeHead(200, { "content-length": body.length, "content-type": "application/octet-stream" });
    const held = holds.get(path);
    if (!held) return res.end(body);
    holds.delete(path);
    res.write(body.subarray(0, held.bytes));
    held.sent();
    held.gate.then(() => res.end(body.subarray(held.bytes)));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requested,
    /** Resolves `{ release }` once the held request has sent its first bytes. */
    hold(path, bytes) {
      let release, sent;
      const gate = new Promise((r) => (release = r));
      releases.push(release);
      const started = new Promise((r) => (sent = r));
      holds.set(path, { bytes, gate, sent });
      return started.then(() => ({ release }));
    },
    releaseAll() {
      holds.clear();
      for (const release of releases) release();
    },
    close: () => {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

describe("the AI engine and the separation models", { timeout: 10 * PATIENCE }, () => {
  const fixtures = mkdtempSync(join(tmpdir(), "zv-ai-e2e-"));
  const control = join(fixtures, "uv-control");
  let uvServer, hub, app, browser, page;
  const requests = () => jsonLines(join(app.home, "ipc.jsonl")).filter((r) => r.cmd);
  const dialogs = () => jsonLines(join(app.home, "dialogs.jsonl")).filter((d) => d.kind === "message");
  const group = () =>
    page.locator("section.settings-group").filter({ has: page.getByRole("heading", { name: "IA locale", level: 2 }) });
  const jobsOf = async (kind) => (await app.call("jobs_list")).ok.filter((j) => j.kind === kind);

  before(async () => {
    assert.ok(MODELS, "ZORVANE_TEST_MODELS_DIR names the test models");
    mkdirSync(control);
    // The release archive as uv publishes it: the program in a single top folder.
    const top = join(fixtures, "pack", "uv-x86_64-unknown-linux-gnu");
    mkdirSync(top, { recursive: true });
    writeFileSync(join(top, "uv"), FAKE_UV);
    chmodSync(join(top, "uv"), 0o755);
    mkdirSync(join(fixtures, "served"));
    const archive = join(fixtures, "served", "uv-x86_64-unknown-linux-gnu.tar.gz");
    execFileSync("tar", ["-C", join(fixtures, "pack"), "-czf", archive, "uv-x86_64-unknown-linux-gnu"]);
    uvServer = await fileServer(join(fixtures, "served"));
    hub = await fileServer(join(MODELS, "hub"));

    writeFileSync(join(fixtures, "dialogs.json"), JSON.stringify({ message: ["Supprimer", "Supprimer"] }));
    app = await startApp({
      env: {
        ZORVANE_TEST_UV_URL: `${uvServer.base}/uv-x86_64-unknown-linux-gnu.tar.gz`,
        ZORVANE_TEST_UV_SIZE: String(statSync(archive).size),
        ZORVANE_TEST_UV_SHA256: sha256(archive),
        ZORVANE_TEST_MODEL_HUB: hub.base,
        FAKE_UV_DIR: control,
        ZORVANE_DIALOG_SCRIPT: join(fixtures, "dialogs.json"),
        ZORVANE_DIALOG_LOG: "{home}/dialogs.jsonl",
        ZORVANE_IPC_LOG: "{home}/ipc.jsonl",
      },
    });
    browser = await launchBrowser();
    ({ page } = await openPage(browser, app, { path: "/#/parametres" }));
    const heading = page.getByRole("heading", { name: "IA locale", level: 2 });
    await heading.waitFor();
    await heading.evaluate((h) => h.scrollIntoView({ block: "start" }));
  });
  after(async () => {
    // Nothing the stand-ins hold outlives a failed test.
    writeFileSync(join(control, "python.go"), "");
    hub?.releaseAll();
    await closeAll(browser, app);
    await uvServer?.close();
    await hub?.close();
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("installs the engine: one job for two fast clicks, the step's text, then installed on the processor", async () => {
    const ai = group();
    await ai.getByText("Pas encore installé. Il sera nécessaire pour séparer les voix et les instruments.").waitFor();
    await ai.getByText("Non installé", { exact: true }).waitFor();
    // No NVIDIA card here: the processor is checked and recommended, the other card disabled (once the
    // machine's profile, read apart from the engine's state, has come).
    const cpu = ai.getByRole("radio", { name: /^Processeur/ });
    const cuda = ai.getByRole("radio", { name: /^Carte graphique \(CUDA\)/ });
    await eventually(async () => {
      assert.equal(await cpu.getAttribute("aria-checked"), "true");
      assert.match(await cpu.textContent(), /Recommandé/);
      assert.equal(await cuda.isDisabled(), true);
      assert.match(await cuda.textContent(), /Aucune carte NVIDIA compatible détectée sur ce PC\./);
    });

    // Both clicks land before the page has heard of the job: the back end takes one and refuses the other.
    await ai.getByRole("button", { name: "Installer le moteur IA" }).evaluate((b) => {
      b.click();
      b.click();
    });
    const banner = ai.getByRole("alert");
    await banner.waitFor();
    assert.equal(
      await banner.locator("p").textContent(),
      "Un traitement IA est déjà en cours. Attendez sa fin ou annulez-le.",
    );
    assert.equal((await jobsOf("ai.runtime.install")).length, 1);
    assert.deepEqual(
      requests()
        .filter((r) => r.cmd === "ai_runtime_install")
        .map((r) => r.args),
      [{ variant: "cpu" }, { variant: "cpu" }],
    );

    // The held step: its text in the progress block, the cards and buttons gone, the badge in progress.
    const bar = ai.getByRole("progressbar", { name: "Installation du moteur IA" });
    await bar.waitFor();
    await ai.getByText("Installation de Python — 5 %").waitFor();
    await ai.getByText("Installation en cours…", { exact: true }).waitFor();
    assert.equal(await ai.getByRole("radio").count(), 0);
    assert.equal(await ai.getByRole("button", { name: "Installer le moteur IA" }).count(), 0);
    // Not pausable: the block offers only "Annuler".
    assert.equal(await bar.locator("..").getByRole("button", { name: "Pause" }).count(), 0);
    await bar.locator("..").getByRole("button", { name: "Annuler" }).waitFor();
    await screenshot(page, "settings-ai-installing");
    await ai.getByRole("button", { name: "Fermer" }).click();
    writeFileSync(join(control, "python.go"), "");

    // The real health check over Debian's torch decides what the row says.
    const status = ai.getByText(/^PyTorch .*, Python .*\. .* sur le disque\.$/);
    await status.waitFor({ timeout: 3 * PATIENCE });
    const info = (await app.call("ai_runtime")).ok.info;
    assert.equal(info.variant, "cpu");
    assert.match(
      await status.textContent(),
      new RegExp(
        `^PyTorch ${info.health.torch.replace(/[.+]/g, "\\$&")}, Python ${info.health.python.replace(/\./g, "\\.")}\\. `,
      ),
    );
    await ai.getByText("Calcul sur le processeur", { exact: true }).waitFor();
    assert.equal(await bar.count(), 0);
    assert.equal((await jobsOf("ai.runtime.install"))[0].state, "done");
    assert.deepEqual(readFileSync(join(control, "calls"), "utf8").trim().split("\n"), ["python", "venv", "pip"]);
    // Installed as asked: no button to install again, the check and the removal offered.
    assert.equal(await ai.getByRole("button", { name: /^Installer/ }).count(), 0);
    await ai.getByRole("button", { name: "Vérifier" }).waitFor();
    assert.equal(await ai.getByRole("radio", { name: /^Processeur/ }).getAttribute("aria-checked"), "true");
    await screenshot(page, "settings-ai-installed");
  });

  it("downloads a model with its progress under its card, then marks it installed and removes it after asking", async () => {
    const ai = group();
    const card = ai
      .locator(".model-card")
      .filter({ hasText: "Demucs HT" })
      .filter({ hasNotText: "affiné" })
      .filter({ hasNotText: "6 pistes" });
    await card
      .getByText("Voix, batterie, basse et autres instruments. Bon équilibre entre qualité et rapidité.")
      .waitFor();
    assert.deepEqual(await card.locator(".chip").allTextContents(), ["Batterie", "Basse", "Autres", "Voix"]);
    // The test hub's first weight file stops after 1,000 bytes until the page has been seen.
    const held = hub.hold(
      "/zorvane/HTDemucs/resolve/cbc8a9b1a87023b7fd74e7b3412e6321c0eab003/955717e8.safetensors",
      1000,
    );
    await card.getByRole("button", { name: "Télécharger" }).click();
    const { release } = await held;
    const bar = card.getByRole("progressbar", { name: "Téléchargement de Demucs HT" });
    await bar.waitFor();
    await card.getByText(/^Téléchargement du modèle — \d+ %$/).waitFor();
    // One download at a time: the other models' buttons wait.
    for (const other of await ai
      .locator(".model-card")
      .filter({ hasNot: bar })
      .getByRole("button", { name: "Télécharger" })
      .all())
      assert.equal(await other.isDisabled(), true);
    await screenshot(page, "settings-ai-model-downloading");
    release();

    await card.getByText("Installé", { exact: true }).waitFor();
    const models = (await app.call("ai_models")).ok;
    assert.equal(models.find((m) => m.id === "htdemucs").installed, true);
    assert.equal(models.filter((m) => m.installed).length, 1);
    // The models' list and the job's end reach the page apart: the bar and the other buttons follow the job.
    await eventually(async () => {
      assert.equal(await bar.count(), 0);
      for (const other of await ai.locator(".model-card").getByRole("button", { name: "Télécharger" }).all())
        assert.equal(await other.isDisabled(), false);
    });
    await screenshot(page, "settings-ai-model-installed");

    const size = (await card.locator(".model-card__side .tabular").textContent()).trim();
    await card.getByRole("button", { name: "Supprimer Demucs HT" }).click();
    await card.getByRole("button", { name: "Télécharger" }).waitFor();
    assert.equal(await card.getByText("Installé", { exact: true }).count(), 0);
    assert.deepEqual(dialogs().at(-1).args, {
      title: "Modèles de séparation",
      message: `Supprimer le modèle « Demucs HT » ? ${size} seront libérés. Les pistes déjà séparées sont conservées.`,
      kind: "warning",
      buttons: ["Supprimer", "Annuler"],
    });
    assert.equal((await app.call("ai_models")).ok.find((m) => m.id === "htdemucs").installed, false);
  });

  it("removes the installed engine after the exact question", async () => {
    const ai = group();
    const status = await ai.getByText(/^PyTorch .* sur le disque\.$/).textContent();
    const size = status.match(/\. (.*) sur le disque\.$/)[1];
    await ai.getByRole("button", { name: "Supprimer", exact: true }).click();
    await ai.getByText("Non installé", { exact: true }).waitFor();
    await ai.getByText("Pas encore installé. Il sera nécessaire pour séparer les voix et les instruments.").waitFor();
    await ai.getByRole("button", { name: "Installer le moteur IA" }).waitFor();
    assert.deepEqual(dialogs().at(-1).args, {
      title: "Moteur IA",
      message: `Supprimer le moteur IA ? ${size} seront libérés. Vous pourrez le réinstaller plus tard.`,
      kind: "warning",
      buttons: ["Supprimer", "Annuler"],
    });
    assert.equal(dialogs().length, 2);
    assert.deepEqual((await app.call("ai_runtime")).ok, {
      info: null,
      present: false,
      dir: join(app.dataRoot, "ai-runtime"),
      unavailable: null,
    });
    await screenshot(page, "settings-ai-removed");
  });
});

// A build from this repository carries no published digest of the uv archive nor of the model weights:
// the page says so before any click, and nothing can be started.
describe("a build without the published digests", { timeout: 4 * PATIENCE }, () => {
  let app, browser, page;
  const group = () =>
    page.locator("section.settings-group").filter({ has: page.getByRole("heading", { name: "IA locale", level: 2 }) });
  const reason =
    "Indisponible dans cette version de ZORVANE : elle ne contient pas l'empreinte qui permet de vérifier ce téléchargement.";

  before(async () => {
    app = await startApp({ env: { ZORVANE_IPC_LOG: "{home}/ipc.jsonl" } });
    browser = await launchBrowser();
    ({ page } = await openPage(browser, app, { path: "/#/parametres" }));
    const heading = page.getByRole("heading", { name: "IA locale", level: 2 });
    await heading.waitFor();
    await heading.evaluate((h) => h.scrollIntoView({ block: "start" }));
  });
  after(() => closeAll(browser, app));

  it("disables the engine's installation and every model's download, with the reason beside each", async () => {
    const ai = group();
    const install = ai.getByRole("button", { name: "Installer le moteur IA" });
    await install.waitFor();
    assert.equal(await install.isDisabled(), true);
    const why = ai.locator("#ai-unavailable");
    assert.equal(await why.textContent(), reason);
    assert.equal(await install.getAttribute("aria-describedby"), "ai-unavailable");
    // Not an interrupted installation: nothing was ever written.
    await ai.getByText("Pas encore installé. Il sera nécessaire pour séparer les voix et les instruments.").waitFor();
    assert.equal(await ai.getByText(/Installation interrompue/).count(), 0);

    const cards = ai.locator(".model-card");
    await cards.first().waitFor();
    assert.equal(await cards.count(), 3);
    for (const card of await cards.all()) {
      const download = card.getByRole("button", { name: "Télécharger" });
      assert.equal(await download.isDisabled(), true);
      const described = await download.getAttribute("aria-describedby");
      assert.equal(await card.locator(`[id="${described}"]`).textContent(), reason);
    }
    // A click on a disabled button sends nothing.
    await install.click({ force: true });
    await cards.first().getByRole("button", { name: "Télécharger" }).click({ force: true });
    const sent = jsonLines(join(app.home, "ipc.jsonl")).map((r) => r.cmd);
    assert.equal(sent.includes("ai_runtime_install"), false);
    assert.equal(sent.includes("ai_model_install"), false);
    assert.deepEqual((await app.call("jobs_list")).ok, []);
    await screenshot(page, "settings-ai-unavailable");
  });
});
