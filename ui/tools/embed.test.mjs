// @vitest-environment node
// The generator against its consumer: the header is compiled with the project's C++ compiler and its
// table read back through libbrotli, so a fault in the hash, the escaping or the compression shows.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, describe, expect, test } from "vitest";
import { buildPerfectHash, generateHeader, lookupSlot, readDist } from "./embed.mjs";

const work = mkdtempSync(join(tmpdir(), "zv-embed-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

const PAGE =
  '<!doctype html>\n<html lang="fr" data-theme="dark">\n<head><title>ZORVANE</title>\n' +
  '<script type="module" crossorigin src="/assets/index-Ab3_x-9Z.js"></script>\n' +
  '<link rel="stylesheet" crossorigin href="/assets/index-CqIlIa9Z.css"></head>\n<body><div id="root"></div></body></html>\n';

// Every byte value, and the sequences a C++ literal could misread (trigraphs, escapes, a NUL before digits),
// between noise that brotli cannot shrink, so that it stores them as they are and the literal carries them.
function noise(n, seed) {
  const out = Buffer.alloc(n);
  for (let i = 0; i < n; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    out[i] = seed >>> 24;
  }
  return out;
}
const awkward = Buffer.concat([
  noise(2048, 1),
  Buffer.from(Array.from({ length: 256 }, (_, i) => i)),
  Buffer.from('??=??/??\' "\\" \\0 \\x41 \u00e9 \0\x31\x32 \x7f\x30 */ /*', "utf8"),
  noise(2048, 2),
]);

function makeDist(dir, files) {
  for (const [key, content] of Object.entries(files)) {
    const path = join(dir, key);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, content);
  }
  return dir;
}

const goodFiles = {
  "index.html": PAGE,
  "assets/index-Ab3_x-9Z.js": 'import("./notices-CBD2fSux.js");\n//# sourceMappingURL=index-Ab3_x-9Z.js.map\n',
  "assets/index-Ab3_x-9Z.js.map": '{"version":3}',
  "assets/notices-CBD2fSux.js": "export default " + JSON.stringify({ texts: ["x".repeat(5000)] }),
  "assets/index-CqIlIa9Z.css": "body{color:red}",
  "assets/blob-AAAAAAAA.woff2": awkward,
  "assets/empty-BBBBBBBB.txt": "",
};

function compileReader(header) {
  const src = join(work, "reader.cpp");
  writeFileSync(join(work, "ui_assets.h"), header);
  writeFileSync(
    src,
    `#include "ui_assets.h"
#include <brotli/decode.h>
#include <cstdio>
#include <string>
#include <vector>
using namespace zv::shell::ui_assets;
// The table is a compile-time constant: nothing to build at start-up.
static_assert(find("/index.html") != nullptr && find("/index.html")->key == "/index.html");
static_assert(find("/nope") == nullptr);
// argv: out folder, then keys; each found asset is decompressed to <out>/<n>; a line per key.
int main(int argc, char** argv) {
  for (auto h : kScriptHashes) std::printf("hash %.*s\\n", int(h.size()), h.data());
  for (int i = 2; i < argc; ++i) {
    const Asset* a = find(argv[i]);
    if (!a) { std::printf("miss\\n"); continue; }
    std::vector<uint8_t> out(a->plain_size + 1);
    size_t size = out.size();
    auto r = BrotliDecoderDecompress(a->brotli.size(), reinterpret_cast<const uint8_t*>(a->brotli.data()),
                                     &size, out.data());
    std::string path = std::string(argv[1]) + "/" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(out.data(), 1, size, f);
    std::fclose(f);
    std::printf("hit %d %zu %zu %zu %zu\\n", r == BROTLI_DECODER_RESULT_SUCCESS, size, a->plain_size,
                a->inline_script_hashes.size(), a->inline_style_hashes.size());
  }
}
`,
  );
  const exe = join(work, "reader");
  execFileSync("g++", ["-std=c++20", "-Wall", "-Wextra", "-Werror", "-O0", "-o", exe, src, "-lbrotlidec"], {
    stdio: "pipe",
  });
  return exe;
}

function opensslSource(bytes) {
  const file = join(work, "digest-input");
  writeFileSync(file, bytes);
  const digest = execFileSync("openssl", ["dgst", "-sha256", "-binary", file]);
  return `'sha256-${digest.toString("base64")}'`;
}

describe("embedded asset table", () => {
  test("every file comes back byte for byte by its exact key, and only by it", () => {
    const dist = makeDist(join(work, "good"), goodFiles);
    const exe = compileReader(generateHeader(readDist(dist)));
    const keys = Object.keys(goodFiles).map((k) => "/" + k);
    const misses = [
      "/",
      "",
      "/index",
      "index.html",
      "/INDEX.HTML",
      "/assets/",
      "/assets/index-Ab3_x-9Z.j",
      "/index.html/",
    ];
    const outDir = join(work, "out");
    mkdirSync(outDir, { recursive: true });
    const lines = execFileSync(exe, [outDir, ...keys, ...misses])
      .toString()
      .trim()
      .split("\n");

    const [noticesHash, bundleHash, ...rest] = lines;
    // Hash sources over the plain bytes, the notices chunk first: what openssl says of the files.
    expect(noticesHash).toBe(`hash ${opensslSource(Buffer.from(goodFiles["assets/notices-CBD2fSux.js"]))}`);
    expect(bundleHash).toBe(`hash ${opensslSource(Buffer.from(goodFiles["assets/index-Ab3_x-9Z.js"]))}`);
    expect(noticesHash).toHaveLength("hash ".length + 53);

    keys.forEach((key, i) => {
      const plain = Buffer.from(goodFiles[key.slice(1)]);
      expect(rest[i], key).toBe(`hit 1 ${plain.length} ${plain.length} 0 0`);
      expect(readFileSync(join(outDir, String(i + 2))).equals(plain), key).toBe(true);
    });
    expect(rest.slice(keys.length)).toEqual(misses.map(() => "miss"));
  });

  test.each([
    ["no page", { "assets/notices-CBD2fSux.js": "" }, /has no index.html/],
    [
      "an inline script",
      { ...goodFiles, "index.html": PAGE.replace("<body>", "<body><script>1</script>") },
      /inline script or style/,
    ],
    [
      "an inline style",
      { ...goodFiles, "index.html": PAGE.replace("<body>", "<body><style>a{}</style>") },
      /inline script or style/,
    ],
    ["a bundle that is not there", { ...goodFiles, "index.html": PAGE.replace("Ab3_x-9Z", "Zz3_x-9Z") }, /not in/],
    ["no notices chunk", { "index.html": PAGE, "assets/index-Ab3_x-9Z.js": "" }, /0 notices chunks/],
    ["two notices chunks", { ...goodFiles, "assets/notices-DDDDDDDD.js": "" }, /2 notices chunks/],
    ["a name without its hash", { ...goodFiles, "assets/logo.svg": "<svg/>" }, /not named/],
    ["a short hash", { ...goodFiles, "assets/logo-abc.svg": "<svg/>" }, /not named/],
    ["a file outside assets", { ...goodFiles, "favicon.ico": "x" }, /not named/],
  ])("a build folder with %s is refused", (name, files, message) => {
    const dist = makeDist(join(work, name.replace(/\W/g, "_")), files);
    expect(() => readDist(dist)).toThrow(message);
  });

  test.each([1, 2, 3, 16, 17, 40])("a perfect hash of %i keys gives each key its own slot", (n) => {
    const keys = Array.from({ length: n }, (_, i) => `/assets/file${i}-${String(i).padStart(8, "x")}.js`);
    keys[0] = "/index.html";
    const table = buildPerfectHash(keys);
    expect(table.pairs).toHaveLength(Math.ceil(n / 3));
    expect([...table.slots].sort((a, b) => a - b)).toEqual(keys.map((_, i) => i));
    keys.forEach((key, i) => expect(table.slots[lookupSlot(table, key)]).toBe(i));
  });
});
