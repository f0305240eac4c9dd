// The browser test harness: the real program in its test mode (`zorvane --headless --serve 127.0.0.1:0`)
// in a temporary home with virtual audio devices, and Debian's chromium driven by playwright-core, the
// page's bridge injected before the page runs, exactly as the window injects it.
//
//   const app = await startApp();                 // program, home, devices; app.url, app.token
//   const browser = await launchBrowser();        // one per test file
//   const { page } = await openPage(browser, app); // the page booted at "/" (or { path: "/#/parametres" })
//   await screenshot(page, "home");              // <build>/screens/home.png
//   await closeAll(browser, app);
//
// Environment (CTest sets it): ZORVANE_PROGRAM, the program; ZORVANE_SCREENS, the screenshot folder;
// ZORVANE_CHROMIUM, the browser (default /usr/bin/chromium); ZORVANE_PYTHON, Debian's python3 (with its
// torch) and ZORVANE_TEST_MODELS_DIR, the test models' hub files, for the AI stand-ins.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { deflateSync } from "node:zlib";
import { chromium } from "playwright-core";

const PROGRAM = process.env.ZORVANE_PROGRAM;
const SCREENS = process.env.ZORVANE_SCREENS ?? join(process.cwd(), "screens");
const CHROMIUM = process.env.ZORVANE_CHROMIUM ?? "/usr/bin/chromium";

// Bounds, never measures: a loaded two-core machine is slow to start a program and a browser.
export const PATIENCE = 60_000;

// One paced output (real time, written to out.wav) and one input, as a musician's machine would have.
export const DEFAULT_DEVICES = {
  clock: "paced",
  devices: [
    {
      id: "virtual:Sortie",
      name: "Sortie virtuelle",
      direction: "output",
      default: true,
      format: "f32",
      channels: 2,
      rate: 48000,
      buffer: 512,
      wav: "out.wav",
    },
    {
      id: "virtual:Micro",
      name: "Micro virtuel",
      direction: "input",
      default: true,
      format: "i16",
      channels: 1,
      rate: 48000,
    },
  ],
};

/**
 * Starts the program in a fresh home, or in the `home` of an earlier run (the next start of the same
 * user). `env` adds variables (a path in them may use "{home}" for the home folder); `devices` replaces
 * the virtual device file. Resolves once the ready line has come.
 */
export async function startApp({ env = {}, devices = DEFAULT_DEVICES, home: reused } = {}) {
  if (!PROGRAM) throw new Error("ZORVANE_PROGRAM names no program");
  const home = reused ?? mkdtempSync(join(tmpdir(), "zv-e2e-"));
  for (const dir of ["runtime", "data", "cache", "config", "zorvane-home"])
    mkdirSync(join(home, dir), { mode: 0o700, recursive: true });
  writeFileSync(join(home, "devices.json"), JSON.stringify(devices));
  const fill = (v) => String(v).replaceAll("{home}", home);
  const childEnv = {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    HOME: home,
    ZORVANE_HOME: join(home, "zorvane-home"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_RUNTIME_DIR: join(home, "runtime"),
    ZORVANE_AUDIO_HOST: "virtual:" + join(home, "devices.json"),
    // No update check looks outside; the update tests name their loopback server.
    ZORVANE_UPDATE_URL: "",
    ...Object.fromEntries(Object.entries(env).map(([k, v]) => [k, fill(v)])),
  };
  const proc = spawn(PROGRAM, ["--headless", "--serve", "127.0.0.1:0"], {
    env: childEnv,
    stdio: ["pipe", "pipe", "pipe"],
  });
  const app = new App(proc, home);
  const ready = await app.waitLine((l) => l.ready === true, PATIENCE);
  app.url = ready.url;
  app.token = ready.token;
  app.bootstrap = await (await fetch(app.url + "__zorvane/bootstrap.js")).text();
  return app;
}

class App {
  constructor(proc, home) {
    this.proc = proc;
    this.home = home;
    this.dataRoot = join(home, "zorvane-home");
    this.lines = [];
    this.stderr = "";
    this.waiters = new Set();
    this.exited = new Promise((resolve) => proc.on("exit", (code) => resolve(code ?? -1))); // -1: killed by a signal
    proc.stderr.on("data", (d) => (this.stderr += d));
    proc.stdin.on("error", () => undefined); // the program may have ended (a destroyed window)
    createInterface({ input: proc.stdout }).on("line", (text) => {
      let line;
      try {
        line = JSON.parse(text);
      } catch {
        return;
      }
      this.lines.push(line);
      for (const w of this.waiters) w();
    });
    this.exited.then(() => {
      for (const w of this.waiters) w();
    });
    this.lastId = 0;
  }

  /** Writes one line on the program's input ({"shell":"close"}, a request). */
  send(obj) {
    this.proc.stdin.write(JSON.stringify(obj) + "\n");
  }

  /** A request over the program's input, answered on its output. */
  async call(cmd, args) {
    const id = `h${++this.lastId}`;
    this.send(args === undefined ? { id, cmd } : { id, cmd, args });
    return this.waitLine((l) => l.id === id, PATIENCE);
  }

  /** The first output line (since the start) that passes `pred`. */
  waitLine(pred, timeout = PATIENCE) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.lines.find(pred);
        if (found !== undefined) return done(() => resolve(found));
        if (this.proc.exitCode !== null || this.proc.signalCode !== null)
          return done(() => reject(new Error("the program ended: " + this.stderr)));
      };
      const timer = setTimeout(
        () => done(() => reject(new Error("no such line in time; stderr: " + this.stderr))),
        timeout,
      );
      const done = (f) => {
        clearTimeout(timer);
        this.waiters.delete(check);
        f();
      };
      this.waiters.add(check);
      check();
    });
  }

  /** Closes the input (the window closes) and resolves with the exit status. */
  async close() {
    this.proc.stdin.end();
    const timer = setTimeout(() => this.proc.kill("SIGKILL"), PATIENCE);
    const code = await this.exited;
    clearTimeout(timer);
    return code;
  }

  remove() {
    rmSync(this.home, { recursive: true, force: true });
  }
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // playwright-core gives every launch a fresh temporary profile (--user-data-dir) of its own.
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    timeout: PATIENCE,
  });
}

/**
 * A page of the program at `path` ("/" by default; hash routes as "/#/parametres"), with the bridge in
 * place before the page's script runs. `errors` gathers uncaught page errors, `violations` every
 * blocked source ({blockedURI, directive}). With `boot` (default) it waits until the application has
 * rendered into #root. `init`, a function, runs in the page before the bridge and the page's script.
 */
export async function openPage(
  browser,
  app,
  { path = "/", boot = true, viewport = { width: 1440, height: 900 }, init } = {},
) {
  const context = await browser.newContext({ viewport });
  context.setDefaultTimeout(PATIENCE);
  if (init !== undefined) await context.addInitScript(init);
  await context.addInitScript({
    content:
      `globalThis.__ZORVANE_SHELL__ = ${JSON.stringify({ token: app.token })};\n` +
      app.bootstrap +
      "\ndocument.addEventListener('securitypolicyviolation', (e) => (globalThis.__violations ??= [])" +
      ".push({ blockedURI: e.blockedURI, directive: e.effectiveDirective }));\n",
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.goto(new URL(path, app.url).href);
  if (boot) await page.waitForFunction(() => document.getElementById("root")?.childElementCount > 0);
  const violations = () => page.evaluate(() => globalThis.__violations ?? []);
  return { context, page, errors, violations };
}

/**
 * A saved project `name` of the tracks `fileIds`, open in the studio of a new browser's page: answers
 * the browser and what openPage answers, once the studio shows its timeline.
 */
export async function openStudioWith(app, name, fileIds) {
  await app.call("project_create", { name });
  await app.call("project_add_tracks", { fileIds });
  await app.call("project_save");
  const browser = await launchBrowser();
  const opened = await openPage(browser, app, { path: "/#/studio" });
  await opened.page.getByRole("slider", { name: "Timeline du projet" }).waitFor();
  return { browser, ...opened };
}

/** Opens the studio's mix export and answers its dialog once shown. */
export async function openMixExport(page) {
  await page.getByRole("button", { name: "Exporter l'audio" }).click();
  const dialog = page.getByRole("dialog", { name: "Exporter le mixage" });
  await dialog.waitFor();
  return dialog;
}

/** Saves a screenshot of the page as <screens>/<name>.png and answers its path. */
export async function screenshot(page, name) {
  mkdirSync(SCREENS, { recursive: true });
  const path = join(SCREENS, `${name}.png`);
  await page.screenshot({ path, fullPage: false });
  return path;
}

export async function closeAll(browser, ...apps) {
  await browser?.close();
  for (const app of apps) {
    if (!app) continue;
    await app.close();
    app.remove();
  }
}

/**
 * The next start of a program whose project "Répétition" holds, in its autosave only, the audio file
 * `source` as `copies` tracks: the run before ended without saving them. Answers the new program and the
 * project's view as `project_create` gave it.
 */
export async function startWithUnsavedTracks(source, copies = 1) {
  const first = await startApp();
  const [file] = await importToLibrary(first, [source]);
  const project = (await first.call("project_create", { name: "Répétition" })).ok;
  await first.call("project_save");
  await first.call("project_add_tracks", { fileIds: Array(copies).fill(file.id) });
  await until(async () => (await first.call("project_current")).ok.autosavedAt !== null, "the autosave");
  // The program ends without the page's close: the tracks stay in the autosave only.
  await first.close();
  return { app: await startApp({ home: first.home }), project };
}

/**
 * Imports `paths` through the program and answers the library's list once it holds `count` files (as
 * many as the paths by default): the rows a test's project is then made of.
 */
export async function importToLibrary(app, paths, count = paths.length) {
  await app.call("library_import", { paths });
  return until(async () => {
    const list = (await app.call("library_list")).ok;
    return list?.length === count && list;
  }, `${count} files in the library`);
}

/** Polls `probe` until it answers something truthy, and answers that; throws after `timeout` ms. */
export async function until(probe, what, timeout = PATIENCE) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited in vain for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * Runs `check` (assertions on what the page shows) until it passes, and answers its value; after
 * `timeout` ms it throws the last assertion's own error. For a state that follows an action: the page
 * renders it when its data has come, which a busy machine delays.
 */
export async function eventually(check, timeout = PATIENCE) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** The JSON lines of a log the program writes (the IPC log, the dialog log); none while it is absent. */
export function jsonLines(path) {
  if (!existsSync(path)) return [];
  return readFileSync(path, "utf8")
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => JSON.parse(l));
}

/** A 16-bit stereo WAV of a sine. */
export function sineWav(seconds, hz = 440, rate = 44100) {
  const frames = Math.round(seconds * rate);
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 0.5 * 32767);
    data.writeInt16LE(v, i * 4);
    data.writeInt16LE(v, i * 4 + 2);
  }
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(2, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 4, 28);
  head.writeUInt16LE(4, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

/** A small RGB PNG of one colour. */
export function solidPng(width, height, [r, g, b]) {
  const chunk = (type, body) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(body.length);
    const tb = Buffer.concat([Buffer.from(type, "ascii"), body]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(tb));
    return Buffer.concat([len, tb, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // truecolour
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, Buffer.from([r, g, b]))]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
