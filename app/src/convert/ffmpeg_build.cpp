// The version probe and the build check.
#include "app/src/convert/ffmpeg_build.h"

#include <chrono>

#include "app/src/core/child_process.h"
#include "app/src/core/child_readers.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// `-version` answers at once; one that does not within this bound is no usable ffmpeg.
constexpr auto kProbeLimit = std::chrono::seconds(20);

AppError spawn_failed(std::string detail) {
  return apperror_add_param_string(app_error_new("convert.spawnFailed"), "detail", std::move(detail));
}

AppError bad_build(std::string_view detail) {
  return apperror_add_param_str(app_error_new("convert.badBuild"), "detail", detail);
}

// A fixed ASCII set, unlike std::isspace, whose answer depends on the locale.
bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// For "/opt/ff/ffmpeg" and an old value of "/usr/lib" the child gets "/opt/ff:/usr/lib". An empty
// old value adds no colon, because the loader reads an empty entry as the current folder.
std::vector<std::string> ffmpeg_child_environment(const fs::path& exe) {
  std::vector<std::string> env = child_environment_current();
  const std::string dir = exe.parent_path().string();
  std::string value = dir;
  for (auto it = env.begin(); it != env.end(); ++it) {
    if (it->starts_with("LD_LIBRARY_PATH=")) {
      // 16 is the length of "LD_LIBRARY_PATH=".
      const std::string old = it->substr(16);
      if (!old.empty()) value += ":" + old;
      // Erasing invalidates `it`, so the loop has to stop right after.
      env.erase(it);
      break;
    }
  }
  env.push_back("LD_LIBRARY_PATH=" + value);
  return env;
}

AppResult<std::string> ffmpeg_version_probe(const fs::path& exe) {
  ChildSpec spec;
  spec.program = exe;
  spec.args = {"-hide_banner", "-version"};
  spec.env = ffmpeg_child_environment(exe);
  spec.out = ChildStdio::Pipe;
  // Nobody reads the error stream here; as a pipe it could fill up and stall the child.
  spec.err = ChildStdio::Null;
  auto started = ChildProcess::spawn(spec);
  if (!started.ok()) return Err{spawn_failed(started.error().text())};
  // Declared before the line receiver, so on an early return the receiver goes first and the child
  // last.
  ChildProcess child = std::move(started).value();
  auto reader = child_output_reader_thread(child.take_stdout());
  if (!reader.ok()) return Err{spawn_failed(reader.error().text())};
  ChildLineReceiver lines = std::move(reader).value();

  // One deadline for the whole read: after 15 seconds the next wait gets at most 5, so a child
  // that keeps printing lines cannot stretch the limit.
  const auto deadline = std::chrono::steady_clock::now() + kProbeLimit;
  std::string text;
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Err{spawn_failed("ffmpeg -version did not end")};
    // A wait that brings neither a line nor the end just goes round again, and the check above
    // ends the loop once the time is up.
    const auto next = lines.next(line, left);
    if (next == ChildLineReceiver::Next::Ended) break;
    if (next == ChildLineReceiver::Next::Line) {
      text += line;
      text += '\n';
    }
  }
  auto waited = child.wait_exit_for(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
  if (!waited.ok()) return Err{spawn_failed(waited.error().text())};
  return utf8_lossy(text);
}

AppResult<std::string> ffmpeg_check_build(std::string_view text, LicenceCheck licence) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  constexpr std::string_view kPrefix = "ffmpeg version ";
  if (!first.starts_with(kPrefix)) return Err{bad_build("version")};
  std::string_view rest = first.substr(kPrefix.size());
  std::size_t b = 0;
  while (b < rest.size() && is_space(static_cast<unsigned char>(rest[b]))) ++b;
  std::size_t e = b;
  while (e < rest.size() && !is_space(static_cast<unsigned char>(rest[e]))) ++e;
  // Nothing but white space followed the prefix, so there is no version word to return.
  if (e == b) return Err{bad_build("version")};
  const std::string version(rest.substr(b, e - b));

  // Stays empty when no such line exists; the encoder tests below then refuse the build.
  std::string_view configuration;
  std::string_view all = text;
  while (!all.empty()) {
    const std::size_t nl = all.find('\n');
    std::string_view line = all.substr(0, nl);
    std::size_t s = 0;
    while (s < line.size() && is_space(static_cast<unsigned char>(line[s]))) ++s;
    // Leading white space is skipped, so an indented line counts too.
    if (line.substr(s).starts_with("configuration:")) {
      configuration = line;
      break;
    }
    if (nl == std::string_view::npos) break;
    all.remove_prefix(nl + 1);
  }
  // Tested before the encoders: under Lgpl, a GPL build that also lacks one is reported as
  // "convert.notLgpl".
  if (licence == LicenceCheck::Lgpl && (configuration.find("--enable-gpl") != std::string_view::npos ||
                                        configuration.find("--enable-nonfree") != std::string_view::npos))
    return Err{app_error_new("convert.notLgpl")};
  // The detail names the first missing flag, so a build without either encoder reports this one.
  if (configuration.find("--enable-libmp3lame") == std::string_view::npos)
    return Err{bad_build("--enable-libmp3lame")};
  if (configuration.find("--enable-libvorbis") == std::string_view::npos)
    return Err{bad_build("--enable-libvorbis")};
  return version;
}

}  // namespace zv
