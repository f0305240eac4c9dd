// The update rows of "À propos" and the home notice on the real back end, against a loopback release
// server whose package is signed with the test build's own key by Debian's minisign.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, jsonLines, launchBrowser, openPage, PATIENCE, screenshot, startApp, until } from "./harness.mjs";

// The build folder holds the key pair the test build trusts (next to the screenshots folder).
const KEY = join(dirname(process.env.ZORVANE_SCREENS ?? join(process.cwd(), "screens")), "update-test-key", "key.sec");
const fixtures = mkdtempSync(join(tmpdir(), "zv-update-"));
const PKG = join(fixtures, "pkg");
writeFileSync(PKG, Buffer.concat([Buffer.from([0x7f, 0x45, 0x4c, 0x46]), Buffer.alloc(256 * 1024, 7)]));
execFileSync("minisign", ["-S", "-s", KEY, "-m", PKG, "-x", `${PKG}.minisig`, "-t", "version:1.0.1"], {
  stdio: ["ignore", "ignore", "inherit"],
});
const SIGNATURE = Buffer.from(readFileSync(`${PKG}.minisig`)).toString("base64");

// latest.json answers `release` (a status number, or a manifest); the package is sent slowly enough
// for the running job to be seen.
let release = 204;
const server = createServer((req, res) => {
  if (req.url === "/latest.json") {
    if (typeof release === "number") return res.writeHead(release).end();
    res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(release));
  } else if (req.url === "/pkg") {
    const body = readFileSync(PKG);
    res.writeHead(200, { "content-length": body.length });
    let at = 0;
    const step = () => {
      if (at >= body.length) return res.end();
      res.write(body.subarray(at, at + 16 * 1024));
      at += 16 * 1024;
      setTimeout(step, 40);
    };
    step();
  } else res.writeHead(404).end();
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const BASE = `http://127.0.0.1:${server.address().port}`;
const manifest = {
  version: "1.0.1",
  notes: "Correctifs\nLecture plus rapide",
  platforms: { "linux-x86_64": { url: `${BASE}/pkg`, signature: SIGNATURE } },
};

async function withCheckUpdates(app, on) {
  const settings = (await app.call("settings_get")).ok;
  assert.equal((await app.call("settings_update", { settings: { ...settings, checkUpdates: on } })).err, undefined);
}

const rowsStatus = (page) => page.locator("#a-propos [role=status]");

describe("the update rows and the home notice", { timeout: 10 * PATIENCE }, () => {
  let browser;
  const apps = [];
  const start = async (env) => {
    const app = await startApp({ env: { ZORVANE_IPC_LOG: "{home}/ipc.log", ...env } });
    apps.push(app);
    return app;
  };
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await closeAll(browser, ...apps);
    server.close();
    rmSync(fixtures, { recursive: true, force: true });
  });

  it("no endpoint: the rows say so and the check is disabled; the start-up switch is a switch", async () => {
    const app = await start({});
    await withCheckUpdates(app, false);
    const { page } = await openPage(browser, app, { path: "/#/parametres" });
    await rowsStatus(page)
      .getByText(/^L'adresse des mises à jour sera fixée/)
      .waitFor();
    assert.equal(await page.getByRole("button", { name: "Chercher maintenant" }).isDisabled(), true);
    const toggle = page.getByRole("switch", { name: "Chercher au démarrage" });
    assert.equal(await toggle.isChecked(), false);
    await toggle.click();
    await until(async () => (await app.call("settings_get")).ok.checkUpdates === true, "checkUpdates saved");
    await page.locator("#a-propos").scrollIntoViewIfNeeded();
    await screenshot(page, "update-off");
    await page.context().close();
  });

  it("a failed start-up check shows nothing; a click then shows the failure", async () => {
    release = 500;
    const app = await start({ ZORVANE_UPDATE_URL: `${BASE}/latest.json` });
    await withCheckUpdates(app, true);
    const { page } = await openPage(browser, app);
    const log = () => jsonLines(join(app.home, "ipc.log")).map((r) => r.cmd);
    await until(() => log().includes("update_check"), "the quiet check");
    const cmds = log();
    assert.ok(cmds.indexOf("update_check") > cmds.indexOf("settings_get"));
    assert.equal(cmds.filter((c) => c === "update_check").length, 1);
    assert.equal(await page.getByText(/La mise à jour a échoué/).count(), 0);
    await page.getByRole("link", { name: "Paramètres" }).click();
    const check = page.getByRole("button", { name: "Chercher maintenant" });
    await until(
      async () => (await check.isEnabled()) && log().filter((c) => c === "update_check").length === 2,
      "the rows' quiet check",
    );
    assert.equal(await rowsStatus(page).count(), 0);
    await check.click();
    await page.getByText(/^La mise à jour a échoué : /).waitFor();
    await page.context().close();
  });

  it("up to date, then available, downloading and ready; the home notice names the ready version", async () => {
    release = 204;
    const app = await start({ ZORVANE_UPDATE_URL: `${BASE}/latest.json` });
    await withCheckUpdates(app, false);
    const { page } = await openPage(browser, app);
    const log = () => jsonLines(join(app.home, "ipc.log")).map((r) => r.cmd);
    // checkUpdates off: nothing is asked until the settings page opens.
    await page.getByText("Bienvenue dans ZORVANE").waitFor();
    assert.equal(log().includes("update_check"), false);
    await page.getByRole("link", { name: "Paramètres" }).click();
    await rowsStatus(page).getByText("ZORVANE est à jour.").waitFor();
    await page.locator("#a-propos").scrollIntoViewIfNeeded();
    await screenshot(page, "update-uptodate");

    release = manifest;
    await page.getByRole("button", { name: "Chercher maintenant" }).click();
    await rowsStatus(page).getByText("ZORVANE 1.0.1 est disponible.").waitFor();
    assert.equal(await page.locator(".update-notes").innerText(), "Correctifs\nLecture plus rapide");
    await page.mouse.move(0, 0);
    await screenshot(page, "update-available");

    await page.locator("#a-propos").getByRole("button", { name: "Télécharger", exact: true }).click();
    await page.getByRole("progressbar", { name: "Téléchargement de la mise à jour" }).waitFor();
    assert.equal(
      await page.locator("#a-propos").getByRole("button", { name: "Télécharger", exact: true }).isDisabled(),
      true,
    );
    await screenshot(page, "update-downloading");

    await page.getByRole("button", { name: "Redémarrer et installer" }).waitFor();
    await rowsStatus(page).getByText("ZORVANE 1.0.1 est téléchargée et vérifiée.").waitFor();
    await page.getByText(/^ZORVANE se ferme, l'installeur/).waitFor();
    assert.equal(await page.locator(".update-notes").count(), 0);
    await screenshot(page, "update-ready");

    await page.getByRole("link", { name: "Accueil" }).click();
    await page.getByText("ZORVANE 1.0.1 est disponible.").waitFor();
    await page.getByRole("button", { name: "Voir la mise à jour" }).click();
    await page.waitForURL(/#\/parametres$/);
    await until(
      () =>
        page.evaluate(() => {
          const box = document.getElementById("a-propos")?.getBoundingClientRect();
          return box !== undefined && box.top < window.innerHeight;
        }),
      "« À propos » in view",
    );
    await page.context().close();
  });
});
