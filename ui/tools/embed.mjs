// Turns the front end's build folder into a C++ header the shell compiles in: every file brotli-compressed
// (quality 11) in a perfect-hash table fixed at build time, so start-up allocates nothing and a lookup is
// one hash and one key comparison; beside it the policy's script hash sources (the notices chunk, then the
// bundle, each the SHA-256 of the plain bytes) and, per page, the hash sources of its inline elements.
//
// Usage: node tools/embed.mjs <dist folder> <out header>
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const MASK64 = (1n << 64n) - 1n;
const FNV_BASIS = 0xcbf29ce484222325n;
const FNV_PRIME = 0x100000001b3n;
const GOLDEN = 0x9e3779b97f4a7c15n;
const FIRST_SEED = 0x5a4f5256414e4531n;
// Keys per displacement pair: 16 files need six pairs.
const BUCKET_LOAD = 3;

// Names the build gives its files: "/assets/", the source name, "-", an 8-character content hash, the extension.
const HASHED_NAME = /^\/assets\/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.[A-Za-z0-9]+(\.map)?$/;

function mix64(x) {
  x ^= x >> 30n;
  x = (x * 0xbf58476d1ce4e5b9n) & MASK64;
  x ^= x >> 27n;
  x = (x * 0x94d049bb133111ebn) & MASK64;
  return x ^ (x >> 31n);
}

// The same function is written out in C++ below: FNV-1a over the key's UTF-8 bytes from a seeded basis,
// then two splitmix64 finalisations give the bucket hash and the two slot hashes.
export function keyHashes(key, seed) {
  let h = FNV_BASIS ^ seed;
  for (const byte of Buffer.from(key, "utf8")) {
    h ^= BigInt(byte);
    h = (h * FNV_PRIME) & MASK64;
  }
  const a = mix64(h);
  const b = mix64(h ^ GOLDEN);
  return { g: a >> 32n, f1: a & 0xffffffffn, f2: b & 0xffffffffn };
}

export function slotOf(hashes, pair, count) {
  return Number((hashes.f1 * BigInt(pair[0]) + hashes.f2 + BigInt(pair[1])) % BigInt(count));
}

// Compress-hash-displace: the largest buckets first, each given the first displacement pair that sends
// all its keys to free, distinct slots. A seed for which some bucket finds none is replaced.
export function buildPerfectHash(keys) {
  const n = keys.length;
  if (n === 0) throw new Error("embed: no files to embed");
  const bucketCount = Math.ceil(n / BUCKET_LOAD);
  let seed = FIRST_SEED;
  for (let attempt = 0; attempt < 1000; attempt++, seed = mix64(seed + 1n)) {
    const hashes = keys.map((key) => keyHashes(key, seed));
    const buckets = Array.from({ length: bucketCount }, () => []);
    hashes.forEach((h, i) => buckets[Number(h.g % BigInt(bucketCount))].push(i));
    const order = buckets.map((_, i) => i).sort((x, y) => buckets[y].length - buckets[x].length || x - y);
    const slots = new Array(n).fill(-1);
    const pairs = new Array(bucketCount).fill(null);
    let failed = false;
    for (const b of order) {
      const members = buckets[b];
      if (members.length === 0) {
        pairs[b] = [0, 0];
        continue;
      }
      let found = null;
      search: for (let d1 = 0; d1 < n; d1++) {
        for (let d2 = 0; d2 < n; d2++) {
          const taken = new Set();
          let ok = true;
          for (const i of members) {
            const s = slotOf(hashes[i], [d1, d2], n);
            if (slots[s] !== -1 || taken.has(s)) {
              ok = false;
              break;
            }
            taken.add(s);
          }
          if (ok) {
            found = [d1, d2];
            break search;
          }
        }
      }
      if (!found) {
        failed = true;
        break;
      }
      pairs[b] = found;
      for (const i of members) slots[slotOf(hashes[i], found, n)] = i;
    }
    if (!failed) return { seed, pairs, slots };
  }
  throw new Error("embed: no perfect hash found");
}

export function lookupSlot(table, key) {
  const h = keyHashes(key, table.seed);
  const pair = table.pairs[Number(h.g % BigInt(table.pairs.length))];
  return slotOf(h, pair, table.slots.length);
}

export function hashSource(bytes) {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

function listFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...listFiles(path));
    else out.push(path);
  }
  return out;
}

// Reads a build folder: the table's entries, the bundle and the notices chunk, checked against what the
// shell relies on (a page that names its bundle, one notices chunk, hashed names).
export function readDist(dist) {
  const files = listFiles(dist).map((path) => ({
    key: "/" + relative(dist, path).split(sep).join("/"),
    plain: readFileSync(path),
  }));
  const page = files.find((f) => f.key === "/index.html");
  if (!page) throw new Error(`embed: ${dist} has no index.html`);
  for (const f of files) {
    if (f.key !== "/index.html" && !HASHED_NAME.test(f.key)) {
      throw new Error(`embed: ${f.key} is not named /assets/<name>-<8-character hash>.<ext>`);
    }
  }
  const html = page.plain.toString("utf8");
  if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html) || /<style[\s>]/i.test(html)) {
    throw new Error("embed: index.html holds an inline script or style, which the policy does not admit");
  }
  const bundles = [...html.matchAll(/<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]);
  if (bundles.length !== 1) throw new Error(`embed: index.html names ${bundles.length} script modules, not one`);
  const bundle = files.find((f) => f.key === bundles[0]);
  if (!bundle) throw new Error(`embed: index.html names ${bundles[0]}, which is not in ${dist}`);
  const notices = files.filter((f) => /^\/assets\/notices-[A-Za-z0-9_-]{8}\.js$/.test(f.key));
  if (notices.length !== 1) throw new Error(`embed: ${notices.length} notices chunks in ${dist}, not one`);
  return { files, bundle, notices: notices[0] };
}

// A C++ string literal for any bytes: printable ASCII as is, the rest as three-digit octal escapes (which
// cannot run into a following digit), cut into lines of a readable length.
export function cppBytes(bytes) {
  const lines = [];
  let line = "";
  for (const byte of bytes) {
    let piece;
    if (byte === 0x22) piece = '\\"';
    else if (byte === 0x5c) piece = "\\\\";
    else if (byte === 0x3f)
      piece = "\\?"; // no trigraph can form
    else if (byte >= 0x20 && byte < 0x7f) piece = String.fromCharCode(byte);
    else piece = "\\" + byte.toString(8).padStart(3, "0");
    line += piece;
    if (line.length >= 120) {
      lines.push(`"${line}"`);
      line = "";
    }
  }
  if (line.length > 0 || lines.length === 0) lines.push(`"${line}"`);
  return lines.join("\n    ");
}

function cppString(text) {
  return cppBytes(Buffer.from(text, "utf8"));
}

export function compress(plain) {
  return brotliCompressSync(plain, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_SIZE_HINT]: plain.length,
    },
  });
}

export function generateHeader({ files, bundle, notices }) {
  const table = buildPerfectHash(files.map((f) => f.key));
  const scriptHashes = [hashSource(notices.plain), hashSource(bundle.plain)];
  const out = [];
  out.push("// Generated by ui/tools/embed.mjs from the front end's build folder. Do not edit.");
  out.push("// The page's files, brotli-compressed, in a perfect-hash table: start-up allocates nothing for it");
  out.push("// and a lookup is one hash and one key comparison.");
  out.push("#pragma once");
  out.push("");
  out.push("#include <cstddef>");
  out.push("#include <cstdint>");
  out.push("#include <span>");
  out.push("#include <string_view>");
  out.push("");
  out.push("namespace zv::shell::ui_assets {");
  out.push("");
  out.push("struct Asset {");
  out.push('  std::string_view key;     // the address path: "/index.html", "/assets/..."');
  out.push("  std::string_view brotli;  // the file, compressed (RFC 7932)");
  out.push("  std::size_t plain_size;   // its size once decompressed");
  out.push("  // Hash sources of the page's inline scripts and styles (HTML files only; the page has none).");
  out.push("  std::span<const std::string_view> inline_script_hashes;");
  out.push("  std::span<const std::string_view> inline_style_hashes;");
  out.push("};");
  out.push("");
  out.push("// Script hash sources for the policy's script-src, in this order: the notices chunk, then the bundle.");
  out.push("inline constexpr std::string_view kScriptHashes[] = {");
  for (const h of scriptHashes) out.push(`    ${cppString(h)},`);
  out.push("};");
  out.push("");
  out.push(`inline constexpr std::size_t kAssetCount = ${files.length};`);
  out.push(`inline constexpr std::uint64_t kSeed = 0x${table.seed.toString(16)}ull;`);
  out.push("// One displacement pair per bucket.");
  out.push(`inline constexpr std::uint32_t kDisplacements[${table.pairs.length}][2] = {`);
  out.push("    " + table.pairs.map(([a, b]) => `{${a}, ${b}}`).join(", ") + ",");
  out.push("};");
  out.push("");
  out.push("// In slot order.");
  out.push("inline constexpr Asset kAssets[kAssetCount] = {");
  for (const index of table.slots) {
    const f = files[index];
    const packed = compress(f.plain);
    out.push(`    {${cppString(f.key)},`);
    out.push(`     std::string_view{${cppBytes(packed)},`);
    out.push(`                      ${packed.length}},`);
    out.push(`     ${f.plain.length},`);
    out.push("     {},");
    out.push("     {}},");
  }
  out.push("};");
  out.push("");
  out.push("constexpr std::uint64_t mix64(std::uint64_t x) {");
  out.push("  x ^= x >> 30;");
  out.push("  x *= 0xbf58476d1ce4e5b9ull;");
  out.push("  x ^= x >> 27;");
  out.push("  x *= 0x94d049bb133111ebull;");
  out.push("  return x ^ (x >> 31);");
  out.push("}");
  out.push("");
  out.push("// The asset whose key is exactly `key`, or nullptr.");
  out.push("constexpr const Asset* find(std::string_view key) {");
  out.push("  std::uint64_t h = 0xcbf29ce484222325ull ^ kSeed;");
  out.push("  for (char c : key) {");
  out.push("    h ^= static_cast<unsigned char>(c);");
  out.push("    h *= 0x100000001b3ull;");
  out.push("  }");
  out.push("  const std::uint64_t a = mix64(h);");
  out.push("  const std::uint64_t b = mix64(h ^ 0x9e3779b97f4a7c15ull);");
  out.push(`  const auto& d = kDisplacements[(a >> 32) % ${table.pairs.length}];`);
  out.push("  const std::uint64_t slot = ((a & 0xffffffffull) * d[0] + (b & 0xffffffffull) + d[1]) % kAssetCount;");
  out.push("  return kAssets[slot].key == key ? &kAssets[slot] : nullptr;");
  out.push("}");
  out.push("");
  out.push("}  // namespace zv::shell::ui_assets");
  out.push("");
  return out.join("\n");
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [distArg, outArg] = process.argv.slice(2);
  if (!distArg || !outArg) {
    console.error("usage: node tools/embed.mjs <dist folder> <out header>");
    process.exit(2);
  }
  try {
    const header = generateHeader(readDist(resolve(distArg)));
    const out = resolve(outArg);
    mkdirSync(dirname(out), { recursive: true });
    const tmp = join(dirname(out), `.${process.pid}.embed.tmp`);
    writeFileSync(tmp, header);
    renameSync(tmp, out);
  } catch (e) {
    console.error(e instanceof Error ? e.message : String(e));
    process.exit(1);
  }
}
