// The front end's files as the build embedded them (ui/tools/embed.mjs writes the table).
#include "app/src/shell/assets.h"
#include "zorvane-ui/ui_assets.h"

namespace zv::shell {

const AssetSource& embedded_assets() {
  static const AssetSource source{[](std::string_view key) -> std::optional<EmbeddedFile> {
                                    const ui_assets::Asset* a = ui_assets::find(key);
                                    if (!a) return std::nullopt;
                                    return EmbeddedFile{a->key, a->brotli, a->plain_size,
                                                        a->inline_script_hashes, a->inline_style_hashes};
                                  },
                                  ui_assets::kScriptHashes};
  return source;
}

}  // namespace zv::shell
