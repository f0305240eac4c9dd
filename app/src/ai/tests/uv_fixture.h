// Test uv: a shell script standing in for uv, packed into the release archive the loopback server
// serves. "python" fills $UV_PYTHON_INSTALL_DIR, "venv" makes a venv of Debian's python3 over its system
// packages (real torch), "pip sync" checks the requirement text's form and grows $UV_CACHE_DIR for a few
// seconds. Every call writes its arguments, environment and standard streams to
// $FAKE_UV_DIR/<step>.log; files in that folder make a step fail (<step>.fail: its standard error, exit
// 3), keep a child on standard error after failing (<step>.hold), or sleep with a child (<step>.sleep,
// pids in <step>.pids); venv.slowpython makes the venv's interpreter a script that only sleeps.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/src/ai/tests/runtime_fixture.h"

namespace zv::testing {

inline std::string fake_uv_script(const std::string& python) {
  return R"SH(#!/bin/sh
ctl="$FAKE_UV_DIR"
in0=$(readlink /proc/$$/fd/0)
out1=$(readlink /proc/$$/fd/1)
case "$1" in
  python) step=python ;;
  venv) step=venv ;;
  pip) step=packages ;;
  *) echo "fake uv: unknown call $1" >&2; exit 9 ;;
esac
log="$ctl/$step.log"
{
  printf 'program=%s\n' "$0"
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
  printf 'stdin=%s\nstdout=%s\n' "$in0" "$out1"
  env | sort | sed 's/^/env=/'
} > "$log.tmp"
mv "$log.tmp" "$log"
for a in "$@"; do last="$a"; done
if [ "$step" = packages ]; then
  mkdir -p "$UV_CACHE_DIR/wheels" && head -c 1000 /dev/zero > "$UV_CACHE_DIR/wheels/w0.whl" || exit 4
fi
if [ -f "$ctl/$step.sleep" ]; then
  sleep 300 &
  printf '%s %s\n' "$$" "$!" > "$ctl/$step.pids"
  wait
fi
if [ -f "$ctl/$step.fail" ]; then
  cat "$ctl/$step.fail" >&2
  if [ -f "$ctl/$step.hold" ]; then
    sleep 300 &
    printf '%s %s\n' "$$" "$!" > "$ctl/$step.pids"
  fi
  exit 3
fi
case "$step" in
  python)
    mkdir -p "$UV_PYTHON_INSTALL_DIR/cpython-3.12.16-linux-x86_64-gnu/bin" || exit 4
    printf 'interpreter\n' > "$UV_PYTHON_INSTALL_DIR/cpython-3.12.16-linux-x86_64-gnu/bin/python3.12" ;;
  venv)
    if [ -f "$ctl/venv.slowpython" ]; then
      mkdir -p "$last/bin" && printf 'version = 3.11.2\n' > "$last/pyvenv.cfg"
      printf '#!/bin/sh\necho $$ > "%s/python.pid"\nexec sleep 300\n' "$ctl" > "$last/bin/python"
      chmod 755 "$last/bin/python"
    else
      ')SH" +
         python + R"SH(' -m venv --system-site-packages --without-pip --clear "$last" || exit 4
    fi ;;
  packages)
    head -n 1 "$last" | grep -q '^--index-url https://.*/simple$' || { echo "bad index line" >&2; exit 5; }
    grep -q '^torch==2\.15\.0+cu\{0,1\}[a-z0-9]* \\$' "$last" || { echo "no torch pin" >&2; exit 5; }
    mkdir -p "$UV_CACHE_DIR/wheels" || exit 4
    for i in 1 2 3; do
      head -c 200000 /dev/zero > "$UV_CACHE_DIR/wheels/w$i.whl"
      sleep 1
    done ;;
esac
exit 0
)SH";
}

// Writes the script as <pack>/uv-x86_64-unknown-linux-gnu/uv and packs the folder into `archive`
// (a .tar.gz or .zip, by its extension). False when the packer failed.
inline bool pack_fake_uv(const std::filesystem::path& pack, const std::filesystem::path& archive,
                         const std::string& python) {
  namespace fs = std::filesystem;
  const fs::path top = pack / "uv-x86_64-unknown-linux-gnu";
  write_text(top / "uv", fake_uv_script(python));
  fs::permissions(top / "uv", fs::perms(0755));
  // Beside it, as in the release, something that does not compress: the archive spans many reads.
  if (std::system(("head -c 100000 /dev/urandom > '" + (top / "LICENSE").string() + "'").c_str()) != 0)
    return false;
  fs::create_directories(archive.parent_path());
  const std::string cmd =
      archive.extension() == ".zip"
          ? "cd '" + pack.string() + "' && zip -qr '" + archive.string() + "' uv-x86_64-unknown-linux-gnu"
          : "tar -C '" + pack.string() + "' -czf '" + archive.string() + "' uv-x86_64-unknown-linux-gnu";
  return std::system(cmd.c_str()) == 0;
}

inline std::string sha256_of(const std::filesystem::path& p) {
  return command_output("sha256sum '" + p.string() + "' | cut -c1-64");
}

}  // namespace zv::testing
