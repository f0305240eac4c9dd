// The native side of the licence list: the Debian packages whose libraries the executable links, read
// from the link line CMake wrote for it in build.ninja (known before the link runs), each library
// resolved to its file, its package (dpkg -S), the package's version and its copyright file; and the
// note model embedded from its npm package. Usage:
//   node tools/backend_notices.mjs <build.ninja> <target> <model package folder> <out.json>
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, realpathSync, renameSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// What g++ adds to every link without naming it on the line.
const IMPLICIT = ["libstdc++.so", "libm.so", "libgcc_s.so.1", "libc.so", "libdl.so"];

function run(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return null;
  }
}

/** The libraries on the link line of `target`: absolute library paths and -l names. */
export function linkLibraries(ninjaText, target) {
  const lines = ninjaText.split("\n");
  const start = lines.findIndex((l) => l.startsWith(`build ${target}:`));
  if (start < 0) throw new Error(`no build statement for ${target}`);
  for (let i = start + 1; i < lines.length && lines[i].startsWith(" "); i++) {
    const m = /^\s+LINK_LIBRARIES = (.*)$/.exec(lines[i]);
    if (!m) continue;
    return m[1]
      .split(/\s+/)
      .filter((w) => /^\/.*\.(so|a)(\.\d+)*$/.test(w) || /^-l[^\s]+$/.test(w))
      .map((w) => (w.startsWith("-l") ? `lib${w.slice(2)}.so` : w));
  }
  return [];
}

/** A library name or path as the file the linker takes. */
function libraryFile(lib) {
  if (lib.startsWith("/")) return existsSync(lib) ? realpathSync(lib) : null;
  const found = run("g++", [`-print-file-name=${lib}`]);
  if (!found || !found.startsWith("/") || !existsSync(found)) return null;
  let file = realpathSync(found);
  // libc.so and libm.so are linker scripts naming the real libraries.
  if (!/\.so(\.\d+)*$/.test(file) || readFileSync(file).subarray(0, 4).toString("latin1") !== "\x7fELF") {
    const script = readFileSync(file, "utf8");
    const named = /GROUP\s*\(\s*(\/\S+)/.exec(script);
    file = named && existsSync(named[1]) ? realpathSync(named[1]) : file;
  }
  return file;
}

/** The package of each file, in one dpkg call (each call reads every file list: seconds, not milliseconds). */
function packagesOf(files) {
  // dpkg knows /lib paths on a system whose /lib is a link to /usr/lib, and the other way round.
  const forms = (file) => [file, file.replace(/^\/usr\//, "/"), `/usr${file}`];
  const owner = new Map();
  let answer;
  try {
    answer = execFileSync("dpkg", ["-S", ...files.flatMap(forms)], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    });
  } catch (e) {
    // Some forms are unknown to dpkg: it says so and still answers the others.
    answer = e.stdout ?? "";
  }
  for (const line of answer.split("\n")) {
    const at = line.lastIndexOf(": ");
    if (at < 0) continue;
    const path = line.slice(at + 2).trim();
    const pkg = line.slice(0, at).split(",")[0].trim();
    for (const file of files) if (forms(file).includes(path) && !owner.has(file)) owner.set(file, pkg);
  }
  return owner;
}

/** The licence a Debian copyright file declares for its files as a whole. */
export function declaredLicense(copyright) {
  const stanzas = copyright.split(/\n\s*\n/);
  const all = stanzas.find((s) => /^Files:\s*\*\s*$/m.test(s));
  const line = /^License:\s*(.+)$/m.exec(all ?? "") ?? /^License:\s*(.+)$/m.exec(copyright);
  return line ? line[1].trim() : "";
}

export function collectBackend(ninjaFile, target, modelDir) {
  const libs = [...linkLibraries(readFileSync(ninjaFile, "utf8"), target), ...IMPLICIT];
  const files = [...new Set(libs.map(libraryFile).filter((f) => f !== null))];
  const owners = packagesOf(files);
  const names = [...new Set(owners.values())];
  const facts = new Map();
  for (const line of (
    run("dpkg-query", ["-W", "-f=${binary:Package}\t${Version}\t${source:Package}\n", ...names]) ?? ""
  ).split("\n")) {
    const [name, version, source] = line.split("\t");
    if (name) facts.set(name, { version, source });
  }
  // The library files each package gives the executable: a search for "libc.so" finds libc6.
  const filesOf = new Map();
  for (const file of files) {
    const pkg = owners.get(file);
    if (pkg) filesOf.set(pkg, [...(filesOf.get(pkg) ?? []), file.slice(file.lastIndexOf("/") + 1)]);
  }
  const seen = new Set();
  const packages = [];
  for (const file of files) {
    const pkg = owners.get(file);
    if (!pkg || seen.has(pkg)) continue;
    seen.add(pkg);
    const bare = pkg.split(":")[0];
    const source = (facts.get(pkg) ?? facts.get(bare))?.source || bare;
    const copyrightFile = join("/usr/share/doc", bare, "copyright");
    const copyright = existsSync(copyrightFile)
      ? readFileSync(copyrightFile, "utf8").replace(/\r\n/g, "\n").trim()
      : "";
    packages.push({
      ecosystem: "backend",
      name: bare,
      version: (facts.get(pkg) ?? facts.get(bare))?.version ?? "",
      // A copyright file in prose declares no short name: its text says it.
      license: declaredLicense(copyright) || "voir le texte",
      url: `https://sources.debian.org/src/${source}/`,
      // What the package name does not say: the project it is built from (ffmpeg for libavcodec59,
      // glibc for libc6) and its library files.
      covers: [...new Set([source, ...filesOf.get(pkg)])].filter((c) => c !== bare),
      texts: copyright ? [copyright] : [],
      file,
    });
  }
  const manifest = JSON.parse(readFileSync(join(modelDir, "package.json"), "utf8"));
  const licence = join(modelDir, "LICENSE");
  packages.push({
    ecosystem: "model",
    // The network's weights carry no version of their own.
    name: "Basic Pitch (modèle de transcription des notes)",
    version: "",
    license: manifest.license ?? "",
    url: `https://www.npmjs.com/package/${manifest.name}/v/${manifest.version}`,
    texts: existsSync(licence) ? [readFileSync(licence, "utf8").replace(/\r\n/g, "\n").trim()] : [],
  });
  return packages;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [ninjaFile, target, modelDir, out] = process.argv.slice(2);
  const json = JSON.stringify(collectBackend(ninjaFile, target, modelDir));
  const tmp = `${out}.${process.pid}.tmp`;
  writeFileSync(tmp, json);
  renameSync(tmp, out);
}
