// The licence list against the built program: every library the executable needs at run time (its
// NEEDED entries, readelf -d) belongs to a Debian package the list names. Run by CTest with
// ZORVANE_PROGRAM (the executable) and ZORVANE_NOTICES_BACKEND (the list tools/backend_notices.mjs wrote).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, realpathSync } from "node:fs";
import { test } from "node:test";

const program = process.env.ZORVANE_PROGRAM;
const listed = JSON.parse(readFileSync(process.env.ZORVANE_NOTICES_BACKEND, "utf8"));

function needed(file) {
  const dynamic = execFileSync("readelf", ["-d", file], { encoding: "utf8" });
  return [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
}

// Where the dynamic loader finds each soname, from its cache.
function loaderPaths() {
  const paths = new Map();
  for (const line of execFileSync("ldconfig", ["-p"], { encoding: "utf8" }).split("\n")) {
    const m = /^\s+(\S+) \(([^)]*)\) => (\S+)$/.exec(line);
    if (m && m[2].includes("x86-64") && !paths.has(m[1])) paths.set(m[1], m[3]);
  }
  return paths;
}

// dpkg knows a library under /lib or /usr/lib, whichever its package installed it to.
function ownerOf(file) {
  for (const path of [file, file.replace(/^\/usr\//, "/")]) {
    try {
      return execFileSync("dpkg", ["-S", path], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).split(
        ":",
      )[0];
    } catch {
      // not under this name
    }
  }
  return "?";
}

test("every library the program needs comes from a listed package", () => {
  const names = needed(program);
  assert.ok(names.length > 5, names.join(" "));
  const where = loaderPaths();
  const listedFiles = new Set(listed.filter((p) => p.file).map((p) => p.file));
  const listedNames = new Set(listed.map((p) => p.name));
  const missing = [];
  for (const soname of names) {
    // The loader itself is the C library's.
    const path = soname.startsWith("ld-linux") ? null : where.get(soname);
    if (soname.startsWith("ld-linux")) {
      if (!listedNames.has("libc6")) missing.push(soname);
      continue;
    }
    assert.ok(path && existsSync(path), `${soname} is not in the loader's cache`);
    const file = realpathSync(path);
    if (listedFiles.has(file)) continue;
    const owner = ownerOf(file);
    if (!listedNames.has(owner)) missing.push(`${soname} (${owner})`);
  }
  assert.deepEqual(missing, []);
  assert.ok(
    listed.every((p) => p.ecosystem !== "backend" || (p.version !== "" && p.texts.length > 0)),
    "versions and texts",
  );
});
