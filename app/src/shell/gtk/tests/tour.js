// The window's end-to-end tour, run in the page by the window test. The test prepends
// `globalThis.__tour = {mode, covers, dropPaths}`; every finding goes out through report() and the
// test asserts on them. Waits are on conditions (a frame, a size, an event), bounded.
(async () => {
  const t = window.__zorvaneTest;
  const z = window.__ZORVANE__;
  const tour = globalThis.__tour || { mode: "tour" };
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function until(cond, what, ms = 60000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (await cond()) return true;
      await sleep(50);
    }
    await t.report({ timeout: what });
    return false;
  }
  // Settled: no change in the upper row (pages, sidebar, drawer), no finite animation running and the
  // same geometry for `quiet` ms; the transport bar is left out, as playback may tick it.
  async function settled(what, quiet = 300) {
    const upper = document.querySelector(".layout__upper") || document.body;
    let last = performance.now();
    const changes = new MutationObserver(() => (last = performance.now()));
    changes.observe(upper, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
    const shape = () => {
      const main = document.querySelector("main");
      const r = main ? main.getBoundingClientRect() : { width: 0, height: 0 };
      return [
        main?.scrollHeight,
        main?.scrollTop,
        r.width,
        r.height,
        innerWidth,
        innerHeight,
      ].join();
    };
    let before = shape();
    try {
      await document.fonts.ready;
      return await until(async () => {
        await frame();
        const now = shape();
        const moving = document
          .getAnimations()
          .some(
            (a) =>
              a.playState === "running" &&
              a.effect?.getComputedTiming().endTime !== Infinity,
          );
        if (now !== before || moving) last = performance.now();
        before = now;
        return performance.now() - last >= quiet;
      }, what + " settled");
    } finally {
      changes.disconnect();
    }
  }
  const call = (cmd, args) =>
    z.invoke(cmd, args).then(
      (ok) => ({ ok }),
      (err) => ({ err: typeof err === "string" ? err : JSON.stringify(err) }),
    );

  try {
    // The first render, seen the moment it happens rather than at the next poll.
    const root = document.getElementById("root");
    let rendered = root?.childElementCount > 0 ? performance.now() : null;
    if (rendered === null) {
      const seen = new MutationObserver(() => {
        if (root.childElementCount > 0 && rendered === null)
          rendered = performance.now();
      });
      if (root) seen.observe(root, { childList: true });
      await until(() => rendered !== null, "first render");
      seen.disconnect();
    }
    // The first frame with the page in it has been painted once the frame after it starts.
    await frame();
    await frame();
    const painted = performance.now();
    // The page's own steps, in ms from its navigation: its document's answer, the end of its parsing
    // (the bundle runs then), the bundle's first synchronous run done, the first render.
    const nav = performance.getEntriesByType("navigation")[0];
    await t.report({
      step: "loaded",
      href: location.href,
      title: document.title,
      shell: !!z,
      navigationStart: performance.timeOrigin,
      painted: performance.timeOrigin + painted,
      page: {
        responseEnd: nav?.responseEnd,
        ...Object.fromEntries(
          performance
            .getEntriesByType("mark")
            .filter((m) => m.name.startsWith("zorvane:"))
            .map((m) => [m.name.slice("zorvane:".length), m.startTime]),
        ),
        domInteractive: nav?.domInteractive,
        domContentLoaded: nav?.domContentLoadedEventEnd,
        rendered,
        painted,
      },
    });

    if (tour.mode === "guard") {
      // A page that listens to the close request: the first request waits for it, a second one 5 s
      // later closes even though the page said nothing.
      let asked = 0;
      await z.listen("window:closeRequested", () => {
        asked++;
      });
      await t.report({ step: "listening" });
      await t.requestClose();
      await until(() => asked > 0, "close request reaches the page");
      await t.report({ step: "asked", asked });
      await sleep(5500);
      await t.report({ step: "still open", asked });
      await t.requestClose();
      return;
    }
    if (tour.mode === "frames") {
      // Animation frames while a file plays and a 200-file import runs (measured, reported).
      const finished = new Set();
      await z.listen("jobs:update", (job) => {
        if (job.state === "done" || job.state === "failed")
          finished.add(job.id);
      });
      let states = 0;
      await z.listen("player:state", () => states++);
      const first = await z.invoke("library_import", {
        paths: [tour.playFile],
      });
      await until(() => finished.has(first), "first import", 60000);
      const row = (await z.invoke("library_list")).find(
        (r) => r.path === tour.playFile,
      );
      await z.invoke("player_load", { id: row.id, autoplay: true });
      await until(() => states > 5, "playing");
      const job = await z.invoke("library_import", { paths: tour.importFiles });
      const gaps = [];
      const statesBefore = states;
      const t0 = performance.now();
      let last = t0;
      await new Promise((resolve) => {
        const tick = (now) => {
          gaps.push(now - last);
          last = now;
          if (finished.has(job) || now - t0 > 20000) resolve();
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      const seconds = (performance.now() - t0) / 1000;
      const statesDuring = states - statesBefore;
      await until(() => finished.has(job), "the 200-file import", 240000);
      gaps.shift();
      gaps.sort((a, b) => a - b);
      await t.report({
        step: "frames",
        imported: finished.has(job),
        frames: gaps.length,
        p95: gaps[Math.floor(gaps.length * 0.95)],
        statesPerSecond: statesDuring / seconds,
        seconds,
      });
      await t.requestClose();
      return;
    }
    if (tour.mode === "cache") {
      // The cache emptied as the settings page's "Vider" does; how its job ended.
      const ended = new Map();
      await z.listen("jobs:update", (job) => {
        if (["done", "failed", "cancelled"].includes(job.state))
          ended.set(job.id, job);
      });
      const id = await z.invoke("cache_clear");
      await until(() => ended.has(id), "the cache's clearing");
      const job = ended.get(id);
      await t.report({
        step: "cache cleared",
        state: job?.state ?? null,
        error: job?.error ?? null,
      });
      await t.requestClose();
      return;
    }
    if (tour.mode === "destroy") {
      // The page's own close guard: it destroys the window itself; the open project's unsaved edit is
      // autosaved on the way out.
      const created = await z.invoke("project_create", { name: "Fenêtre" });
      const applied = await z.invoke("project_apply", {
        document: { ...created.document, masterDb: -2.5 },
        gesture: null,
      });
      await z.listen("window:closeRequested", () =>
        z.invoke("plugin:window|destroy"),
      );
      await t.report({
        step: "dirty",
        folder: created.path,
        masterDb: applied.document.masterDb,
      });
      await t.requestClose();
      return;
    }
    if (tour.mode === "crash") {
      await z.listen("window:closeRequested", () =>
        t.report({ step: "asked after crash?" }),
      );
      await t.report({ step: "listening" });
      return;
    }

    // Size, minimum size.
    await t.report({
      step: "size",
      inner: [innerWidth, innerHeight],
      window: await t.windowState(),
    });
    await t.resize(900, 500);
    await until(async () => (await t.windowState()).width !== 1440, "resize");
    await frame();
    await t.report({
      step: "min",
      window: await t.windowState(),
      inner: [innerWidth, innerHeight],
    });
    await t.resize(1440, 900);
    await until(() => innerWidth === 1440 && innerHeight === 900, "size back");

    // The zoom keys of a browser change nothing: the test presses them once the page says so.
    let keys = 0;
    addEventListener("keydown", (e) => {
      if (e.ctrlKey) keys++;
    });
    await t.report({ step: "press zoom keys" });
    await until(() => keys >= 3, "zoom keys", 90000);
    await frame();
    await frame();
    await t.report({
      step: "zoom keys",
      keys,
      inner: innerWidth,
      ratio: devicePixelRatio,
    });

    // The interface scale.
    const zoom125 = await call("plugin:webview|set_webview_zoom", {
      value: 1.25,
    });
    await until(() => innerWidth !== 1440, "zoom 1.25");
    const at125 = innerWidth;
    await call("plugin:webview|set_webview_zoom", { value: 1.0 });
    await until(() => innerWidth === 1440, "zoom 1.0");
    await t.report({ step: "zoom", answer: zoom125, at125, at100: innerWidth });

    // Full screen on and off.
    await call("plugin:window|set_fullscreen", { value: true });
    const on = await until(
      async () => (await t.windowState()).fullscreen,
      "full screen on",
      30000,
    );
    await call("plugin:window|set_fullscreen", { value: false });
    const off =
      on &&
      (await until(
        async () => !(await t.windowState()).fullscreen,
        "full screen off",
        30000,
      ));
    await t.report({ step: "fullscreen", on, off });

    // The policy: no fetch beyond the origin and IPC, no stylesheet from the module scheme, inline
    // styles allowed.
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      violations.push({
        uri: e.blockedURI,
        directive: e.effectiveDirective || e.violatedDirective,
      }),
    );
    const fetched = async (url) => {
      try {
        const r = await fetch(url);
        return "status " + r.status;
      } catch (e) {
        return "blocked";
      }
    };
    const web = await fetched("https://example.invalid/");
    const moduleFetch = await fetched("zorvane-module://localhost/x/y");
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = "zorvane-module://localhost/x/style.css";
    const linkDone = new Promise((r) => {
      link.onload = () => r("loaded");
      link.onerror = () => r("blocked");
    });
    document.head.appendChild(link);
    const sheet = await Promise.race([
      linkDone,
      sleep(30000).then(() => "no answer"),
    ]);
    link.remove();
    const box = document.createElement("div");
    box.setAttribute(
      "style",
      "position:absolute;left:-500px;width:37px;height:5px",
    );
    document.body.appendChild(box);
    const inlineWidth = box.offsetWidth;
    box.remove();
    await until(() => violations.length >= 2, "policy violations", 30000);
    await t.report({
      step: "policy",
      web,
      moduleFetch,
      sheet,
      inlineWidth,
      violations,
    });

    // Covers through the asset scheme: a file of the covers folder loads; a sub-folder's file and a
    // climb out of the folder are refused.
    const image = (src) =>
      new Promise((r) => {
        const img = new Image();
        img.onload = () => r("loaded " + img.naturalWidth);
        img.onerror = () => r("refused");
        img.src = src;
      });
    const covers = tour.covers;
    const cover = await image(z.convertFileSrc(covers + "/cover.png"));
    const sub = await image(z.convertFileSrc(covers + "/sub/x.png"));
    const climb = await image(
      "asset://localhost/" +
        encodeURIComponent(covers + "/") +
        "..%2Fzorvane.db",
    );
    await t.report({ step: "covers", cover, sub, climb });

    // Only the access table's platform commands run.
    await t.report({
      step: "access",
      close: await call("plugin:window|close", {}),
    });

    // A native message box, shown on the main loop: requests keep being answered while it is open.
    const question = call("plugin:dialog|message", {
      title: "Supprimer le morceau ?",
      message: "Le fichier reste sur le disque.",
      kind: "warning",
      buttons: ["Supprimer", "Annuler"],
    });
    await t.report({ step: "dialog open", during: await call("app_version") });
    await t.report({ step: "dialog", pressed: await question });

    // The file choosers, each closed by the test with Escape: cancelled, they answer nothing.
    const opened = call("plugin:dialog|open", {
      title: "Importer des fichiers",
      multiple: true,
      directory: false,
    });
    await t.report({ step: "file chooser open" });
    const openAnswer = await opened;
    const saved = call("plugin:dialog|save", {
      title: "Exporter le mixage",
      defaultPath: "/tmp/mix.wav",
    });
    await t.report({ step: "save chooser open" });
    await t.report({
      step: "file choosers",
      open: openAnswer,
      save: await saved,
    });

    // Drops reach the page as paths, and the page stays where it is.
    const before = location.href;
    let dropped = null;
    await z.listen("window:dragDrop", (p) => {
      dropped = p;
    });
    await t.drop(tour.dropPaths);
    await until(() => dropped !== null, "drop");
    await t.report({ step: "drop", dropped, stayed: location.href === before });

    // The command round trip, measured (reported, not asserted). The page's clock ticks in whole
    // milliseconds, so the mean over the run is reported beside the percentiles.
    const times = [];
    const start = performance.now();
    for (let i = 0; i < 1000; i++) {
      const t0 = performance.now();
      await z.invoke("app_version");
      times.push(performance.now() - t0);
    }
    const mean = (performance.now() - start) / 1000;
    times.sort((a, b) => a - b);
    await t.report({
      step: "round trip",
      version: await z.invoke("app_version"),
      p50: times[499],
      p99: times[989],
      mean,
    });

    // A screenshot of every page built so far, each taken once its content is there and the layout has
    // stopped moving. The library drawer shows over the page it opened from, and only there.
    const heading = (text) => () =>
      document.querySelector("main h1")?.textContent === text;
    const drawer = () => document.querySelector(".drawer");
    const routes = [
      { route: "", name: "accueil", ready: heading("Bienvenue dans ZORVANE") },
      { route: "projets", ready: heading("Mes projets") },
      // The address opens the drawer and leaves for another page (home, as the address was typed).
      {
        route: "bibliotheque",
        ready: () =>
          drawer() &&
          location.hash !== "#/bibliotheque" &&
          !!document.querySelector("main h1"),
      },
      { route: "modules", ready: heading("Catalogue de modules") },
      { route: "studio", ready: heading("Studio") },
      {
        route: "parametres",
        // The cache size and the devices come from the back end after the first paint.
        ready: () =>
          heading("Paramètres")() &&
          [...document.querySelectorAll("main *")].some((e) =>
            / utilisés$/.test(e.textContent),
          ) &&
          document.querySelectorAll("main select option").length > 1,
      },
      {
        route: "parametres/licences",
        ready: () => document.querySelectorAll(".notice__button").length > 0,
      },
      { route: "aide", ready: heading("Guide de ZORVANE") },
    ];
    const shots = [];
    for (const { route, name = route.replace(/\//g, "-"), ready } of routes) {
      if (route !== "bibliotheque" && drawer()) {
        drawer().querySelector(".drawer__close").click();
        await until(() => !drawer(), "drawer closed");
      }
      location.hash = "#/" + route;
      await until(ready, name + " shown");
      await settled(name);
      shots.push({ name, result: await t.snapshot(name), drawer: !!drawer() });
    }
    // The catalogue's detail sheet, opened on the first announced module of the built-in catalogue.
    location.hash = "#/modules";
    if (
      await until(
        () => document.querySelector(".module-planned"),
        "a planned module",
      )
    ) {
      document.querySelector(".module-planned").click();
      await until(
        () => document.querySelector("[role=dialog]"),
        "the module sheet",
      );
      await settled("modules-fiche");
      shots.push({
        name: "modules-fiche",
        result: await t.snapshot("modules-fiche"),
        drawer: !!drawer(),
      });
      document.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Escape", bubbles: true }),
      );
    }
    await t.report({ step: "screens", shots });

    // Nobody listens to the close request: the window closes at once.
    await t.report({ step: "closing" });
    await t.requestClose();
  } catch (e) {
    await t.report({
      step: "failed",
      error: String(e && e.stack ? e.stack : e),
    });
    await t.exit(3);
  }
})();
