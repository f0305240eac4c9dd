// A library's own words in a failure, through the real program: a catalogue refresh whose server's name
// does not resolve, or whose server stops before the end of its answer, shows curl's English message
// through a French text; the message stays in the data.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, openPage, PATIENCE, screenshot, startApp } from "./harness.mjs";

describe("a network failure on the modules page", { timeout: 5 * PATIENCE }, () => {
  let app, browser, page, errors;
  before(async () => {
    // ".invalid" never resolves.
    app = await startApp({ env: { ZORVANE_TEST_DOWNLOAD_BASE: "http://catalogue.invalid/" } });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/modules" }));
  });
  after(() => closeAll(browser, app));

  it("says in French that the server was not found", async () => {
    await page.getByRole("button", { name: "Actualiser le catalogue" }).click();
    const banner = page.getByRole("alert");
    await banner.waitFor();
    assert.match(
      await banner.textContent(),
      /^Connexion impossible \(serveur introuvable\)\. Vérifiez votre accès à Internet/,
    );
    assert.doesNotMatch(await banner.textContent(), /resolve|host/i);
    await screenshot(page, "modules-network-failed");
    const refused = await app.call("modules_refresh");
    assert.equal(refused.err.params.detail, "Could not resolve host: catalogue.invalid");
    assert.deepEqual(errors, []);
  });
});

describe("an answer cut short on the modules page", { timeout: 5 * PATIENCE }, () => {
  let server, app, browser, page, errors;
  before(async () => {
    // Announces a thousand bytes, sends ten, then closes the connection.
    server = createServer((req, res) => {
      res.writeHead(200, { "content-length": 1000, "content-type": "application/json" });
      res.write('{"catalog"', () => res.socket.destroy());
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    app = await startApp({ env: { ZORVANE_TEST_DOWNLOAD_BASE: `http://127.0.0.1:${server.address().port}/` } });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: "/#/modules" }));
  });
  after(async () => {
    await closeAll(browser, app);
    server?.close();
  });

  it("says in French that the transfer stopped before the end", async () => {
    await page.getByRole("button", { name: "Actualiser le catalogue" }).click();
    const banner = page.getByRole("alert");
    await banner.waitFor();
    assert.match(
      await banner.textContent(),
      /^Connexion impossible \(le transfert s'est arrêté avant la fin du fichier\)\. Vérifiez/,
    );
    assert.doesNotMatch(await banner.textContent(), /transfer closed|bytes|partial/i);
    await screenshot(page, "modules-network-cut");
    const refused = await app.call("modules_refresh");
    assert.match(refused.err.params.detail, /^transfer closed with 990 bytes remaining to read$|partial file/i);
    assert.deepEqual(errors, []);
  });
});
