// Writes src/notices.json, the licence list that the notices page loads on demand, and, when asked, the
// same list as THIRD_PARTY_NOTICES.txt: the back end's Debian packages and the note model (from the file
// tools/backend_notices.mjs wrote, named by ZORVANE_NOTICES_BACKEND), then the npm packages of the front
// end's production dependency tree (the ones the bundle can hold), each with the licence texts its package
// ships, every distinct text stored once. Usage: node tools/notices.mjs [out.json]
// (ZORVANE_NOTICES_TEXT names the text file to write.)
import { existsSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

const EXTRA = [
  "Composants téléchargés à votre demande",
  "",
  "FFmpeg n'est pas livré avec ZORVANE : une version pour Linux (x86-64) sous licence LGPL est téléchargée quand",
  "vous le demandez, vérifiée, et tourne comme un programme séparé. Son fichier de licence est gardé à côté du",
  "programme ; ses sources sont publiées sur https://ffmpeg.org.",
  "",
  "Le moteur IA local est installé quand vous le demandez : l'installateur uv, un environnement Python, PyTorch",
  "(avec les bibliothèques CUDA de NVIDIA sur les machines qui en ont), Demucs et leurs dépendances, depuis leurs",
  "dépôts officiels, chacun sous sa propre licence. Les poids des modèles de séparation sont publiés par leurs",
  "auteurs sous leurs propres conditions.",
].join("\n");

const LICENCE_FILE = /^(licen[cs]e|copying|notice)([.-].*)?$/i;

function licenceTexts(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .filter((name) => LICENCE_FILE.test(name))
    .sort()
    .map((name) => readFileSync(join(dir, name), "utf8").replace(/\r\n/g, "\n").trim())
    .filter((text) => text.length > 0);
}

function sourceUrl(manifest, name) {
  const repo = typeof manifest.repository === "string" ? manifest.repository : manifest.repository?.url;
  if (repo) {
    return repo
      .replace(/^git\+/, "")
      .replace(/^git:\/\//, "https://")
      .replace(/^github:/, "https://github.com/")
      .replace(/\.git$/, "");
  }
  return manifest.homepage ?? `https://www.npmjs.com/package/${name}`;
}

// Kinds in the order the page shows them.
const KINDS = ["backend", "native", "model", "interface"];

export function collectNotices(uiRoot, nativePackages = []) {
  const lock = JSON.parse(readFileSync(join(uiRoot, "package-lock.json"), "utf8"));
  const texts = [];
  const textIndex = new Map();
  const packages = [];
  const textRef = (text) => {
    let index = textIndex.get(text);
    if (index === undefined) {
      index = texts.length;
      texts.push(text);
      textIndex.set(text, index);
    }
    return index;
  };
  for (const p of nativePackages) {
    packages.push({
      ecosystem: p.ecosystem,
      name: p.name,
      version: p.version,
      license: p.license,
      url: p.url,
      ...(p.covers?.length ? { covers: p.covers } : {}),
      texts: p.texts.map(textRef),
    });
  }
  const entries = Object.entries(lock.packages ?? {})
    .filter(([path, info]) => path.startsWith("node_modules/") && !info.dev && !info.devOptional)
    .sort(([a], [b]) => a.localeCompare(b));
  for (const [path, info] of entries) {
    const dir = join(uiRoot, path);
    const manifestPath = join(dir, "package.json");
    // An optional package for another platform is in the lock but not installed.
    if (!existsSync(manifestPath)) continue;
    const manifest = JSON.parse(readFileSync(manifestPath, "utf8"));
    const name = manifest.name ?? path.slice(path.lastIndexOf("node_modules/") + "node_modules/".length);
    const refs = licenceTexts(dir).map(textRef);
    packages.push({
      ecosystem: "interface",
      name,
      version: manifest.version ?? info.version ?? "",
      license: manifest.license ?? info.license ?? "",
      url: sourceUrl(manifest, name),
      texts: refs,
    });
  }
  packages.sort((a, b) => KINDS.indexOf(a.ecosystem) - KINDS.indexOf(b.ecosystem));
  return { extra: EXTRA, packages, texts };
}

/** The list as one text: each package with its source and its licence texts, then what is downloaded. */
export function noticesText(notices) {
  const rule = "-".repeat(78);
  const parts = ["ZORVANE : composants tiers et leurs licences", ""];
  for (const p of notices.packages) {
    parts.push(
      rule,
      `${p.name}${p.version ? ` ${p.version}` : ""} (${p.ecosystem})`,
      `Licence : ${p.license}`,
      `Sources : ${p.url}`,
      "",
    );
    for (const i of p.texts) parts.push(notices.texts[i], "");
  }
  parts.push(rule, notices.extra, "");
  return parts.join("\n");
}

function writeWhole(path, text) {
  // Another build folder may run this at the same time: the rename makes each write whole.
  const tmp = `${path}.${process.pid}.tmp`;
  writeFileSync(tmp, text);
  renameSync(tmp, path);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = resolve(process.argv[2] ?? join(root, "src", "notices.json"));
  const backend = process.env.ZORVANE_NOTICES_BACKEND;
  const notices = collectNotices(root, backend ? JSON.parse(readFileSync(backend, "utf8")) : []);
  writeWhole(out, JSON.stringify(notices));
  if (process.env.ZORVANE_NOTICES_TEXT) writeWhole(process.env.ZORVANE_NOTICES_TEXT, noticesText(notices));
}
