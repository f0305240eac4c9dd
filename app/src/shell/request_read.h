// A command request as a reader sends it: {"id":1,"cmd":"name","args":{...}} or, for a raw payload,
// {"id":1,"cmd":"name","bytes":"<base64>"}. Shared by the headless input and the test mode's page
// connections.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

#include "app/src/shell/ipc.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv::shell {

// The request's id as JSON text ("null" when it has none), for its answer line.
std::string request_id_json(const JsonValue& request);

// Fills `into`'s name and payload; false with the rejection text in `error` ("requête sans commande",
// "charge binaire illisible").
bool command_request_read(const JsonValue& request, CommandRequest& into, std::string& error);

// The longest request line taken: arguments are paths, texts and small numbers, and a line is held
// whole while it is parsed. Payloads of raw bytes (base64) stay far below it.
inline constexpr std::size_t kRequestLineMax = 16u << 20;

enum class RequestLine { Line, TooLong, End };

// The next line of `in` into `line`, without its "\n"; a last line without one still counts. A line past
// `max` bytes is read to its end without being kept (TooLong, `line` empty). End: nothing was left.
RequestLine request_line_read(std::istream& in, std::string& line, std::size_t max);

}  // namespace zv::shell
