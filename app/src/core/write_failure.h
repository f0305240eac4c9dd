// How a write of a file the musician asked for (a render, a conversion, an export, a video) says that it
// failed: "export.writeFailed", its detail naming the file and its folder before the system's words,
// which say neither ("No space left on device (os error 28)"). Any thread.
#pragma once

#include <filesystem>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// An "export.writeFailed" whose detail is the system's words becomes "« mix.wav » dans le dossier /x :
// <the system's words>"; the page says what follows the last " : " in French. A detail that already names
// a file (the program's own words, "« mix.wav » n'est pas un fichier ordinaire", or one named on the way
// up by a callee) and any other error, which is not about writing `file`, are given back as they are.
AppError write_failure_naming(AppError e, const std::filesystem::path& file);

// "export.writeFailed" with the detail of `failed` (an "io.error" of a file helper, or any error with a
// detail), named as above.
AppError write_failure(const AppError& failed, const std::filesystem::path& file);

}  // namespace zv
