// The file-saving bodies: each decodes the destination and the content and has them checked and written.
#include "app/src/commands/file_save_commands.h"

#include "app/src/commands/call.h"
#include "app/src/file_save/file_save.h"

namespace zv::commands {

void cmd_file_save_text(Call& call) {
  ZV_ARG(path, arg_destination(call.args(), "path"));
  ZV_ARG(content, arg_string(call.args(), "content"));
  call.answer(file_save_text(path, content));
}

void cmd_file_save_midi(Call& call) {
  ZV_ARG(path, arg_destination(call.args(), "path"));
  ZV_ARG(bytes, arg_bytes(call.args(), "bytes"));
  call.answer(file_save_midi(path, bytes));
}

}  // namespace zv::commands
