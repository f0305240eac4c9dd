// Module files whose names hold spaces and accents, on the real back end: the page asks for them with
// their escapes ("mon%20entr%C3%A9e.js"), the module scheme decodes them once and serves them.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { installModule, startModuleRepo, startWithModules, testModule } from "./fixtures/modules.mjs";
import { closeAll, launchBrowser, openPage, PATIENCE, screenshot } from "./harness.mjs";

const NAMED = testModule({
  id: "essai-noms",
  name: "Noms accentués",
  entry: "ui/mon entrée.js",
  files: { "ui/outil é.js": 'export const texte = "Fichier « outil é.js » chargé";\n' },
  source: `export function mount(element, sdk) {
  const { jsx } = sdk.elementRuntime;
  const root = sdk.createRoot(element);
  import("./outil é.js").then((m) => root.render(jsx("p", { children: m.texte })));
  return () => root.unmount();
}
`,
});

describe("module files with spaces and accents in their names", { timeout: 4 * PATIENCE }, () => {
  let repo, app, browser, page, errors;

  before(async () => {
    repo = await startModuleRepo();
    app = await startWithModules(repo, [NAMED]);
    await installModule(app, NAMED.id);
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, app, { path: `/#/m/${NAMED.id}` }));
  });
  after(async () => {
    await closeAll(browser, app);
    repo?.close();
  });

  it("loads the entry and the file it imports", async () => {
    const slot = page.locator(`[data-module="${NAMED.id}"]`);
    await slot.getByText("Fichier « outil é.js » chargé").waitFor();
    assert.deepEqual(errors, []);
    await screenshot(page, "modules-file-names");
  });
});
