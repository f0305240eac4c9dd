// How a write's failure names the file it was writing.
#include "app/src/core/write_failure.h"

#include <gtest/gtest.h>

#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// The whole error as JSON, so one comparison covers the code, the parameters and the absence of
// extra ones.
std::string text(const AppError& e) {
  return json_write(apperror_to_json_value(e));
}

// Named once, however many callers on the way up name it: each knows only that a write of the file failed.
TEST(WriteFailure, NamesTheSystemsWordsOnceAndLeavesTheRest) {
  const std::filesystem::path file = "/x/mix.wav";
  const struct {
    AppError in;
    // The j delimiter is needed where the text itself holds )" as it does after "(os error 28)"; a
    // plain raw string would end there.
    std::string want;
  } cases[] = {
      {app_error_new("export.writeFailed", "No space left on device (os error 28)"),
       R"j({"code":"export.writeFailed","params":{"detail":"« mix.wav » dans le dossier /x : No space left on device (os error 28)"}})j"},
      {write_failure_naming(app_error_new("export.writeFailed", "No such file or directory (os error 2)"),
                            file),
       R"j({"code":"export.writeFailed","params":{"detail":"« mix.wav » dans le dossier /x : No such file or directory (os error 2)"}})j"},
      {app_error_new("export.writeFailed", "« mix.wav » n'est pas un fichier ordinaire"),
       R"({"code":"export.writeFailed","params":{"detail":"« mix.wav » n'est pas un fichier ordinaire"}})"},
      {app_error_new("io.error", "Input/output error (os error 5)"),
       R"j({"code":"io.error","params":{"detail":"Input/output error (os error 5)"}})j"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(write_failure_naming(c.in, file)), c.want);
    // A second caller with another path must change nothing: a detail named by the first call
    // begins with "« " and is given back as it is, so /y/autre.wav does not show up.
    EXPECT_EQ(text(write_failure_naming(write_failure_naming(c.in, file), "/y/autre.wav")), c.want);
  }
  // Unlike write_failure_naming, which gives the io.error above back untouched, write_failure
  // takes only the detail and puts it under export.writeFailed before naming it.
  EXPECT_EQ(
      text(write_failure(app_error_new("io.error", "No such file or directory (os error 2)"), file)),
      R"j({"code":"export.writeFailed","params":{"detail":"« mix.wav » dans le dossier /x : No such file or directory (os error 2)"}})j");
}

}  // namespace
}  // namespace zv
