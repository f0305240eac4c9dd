/*
 * Turns input lines into command requests. request_line_read cuts a stream into lines of bounded
 * length; once a caller has parsed a line as JSON, command_request_read fills the name and payload
 * from it, and request_id_json gives the id text that the answer has to carry.
 */
#include "app/src/shell/request_read.h"

#include "zorvane-base/src/codec/base64.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::shell {

std::string request_id_json(const JsonValue& request) {
  const JsonValue* id = request.find("id");
  return id ? zv::json_write(*id) : "null";
}

bool command_request_read(const JsonValue& request, CommandRequest& into, std::string& error) {
  const JsonValue* cmd = request.find("cmd");
  if (!cmd || !cmd->is_string()) {
    error = "requête sans commande";
    return false;
  }
  into.name = cmd->as_string();
  // "bytes" wins when "args" is there too. A "bytes" that is not a string is refused just like
  // base64 that does not decode.
  if (const JsonValue* b = request.find("bytes")) {
    auto bytes = b->is_string() ? base64_decode(b->as_string()) : std::nullopt;
    if (!bytes) {
      error = "charge binaire illisible";
      return false;
    }
    into.payload.is_bytes = true;
    into.payload.bytes = std::move(*bytes);
  } else if (const JsonValue* a = request.find("args")) {
    into.payload.json = *a;
  } else {
    // A request without arguments gets an empty object, so its payload is still an object to look
    // names up in.
    into.payload.json = zv::JsonValue::object();
  }
  return true;
}

RequestLine request_line_read(std::istream& in, std::string& line, std::size_t max) {
  line.clear();
  std::streambuf* sb = in.rdbuf();
  if (sb == nullptr) return RequestLine::End;
  bool any = false;
  bool too_long = false;
  for (;;) {
    const int c = sb->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      if (!any) return RequestLine::End;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (too_long) continue;
    // Exactly `max` bytes still fit: with max 4, "abcd\n" is a Line and "abcde\n" is TooLong.
    if (line.size() == max) {
      too_long = true;
      std::string().swap(line);  // the kept part goes now, not when the line ends
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  return too_long ? RequestLine::TooLong : RequestLine::Line;
}

}  // namespace zv::shell
