// The two transcription models: their hub repository, revision and ten files with sizes and digests,
// and where each file is fetched. Production digests are build options; a test-hook build switches to
// the test models' sizes and digests (and the loopback hub) when ZORVANE_TEST_MODEL_HUB is set.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/separation/model_table.h"

namespace zv::karaoke {

struct WhisperModel {
  std::string id;
  std::string repo;
  std::string revision;          // a commit of the repository
  std::vector<ModelFile> files;  // `name` is the whole file name here
};

// Always the two rows: "whisper-small", then "whisper-large-v3-turbo".
std::span<const WhisperModel> whisper_models();
// The row of `id`, or null.
const WhisperModel* whisper_model_find(std::string_view id);
// <hub>/<repo>/resolve/<revision>/<file name>
std::string whisper_file_url(const WhisperModel& m, const ModelFile& f);

}  // namespace zv::karaoke
