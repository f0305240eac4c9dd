// Where the update check asks: the built-in address, or ZORVANE_UPDATE_URL when it names an address the
// program may use (read again at every call).
#pragma once

#include <optional>
#include <string>

namespace zv::update {

// The built-in address (a build setting).
const std::string& update_builtin_endpoint();

// The rule over the variable's value (nullptr: not set). Not set or not UTF-8: the built-in address.
// Else the value unchanged when it starts with "https://", or with "http://127.0.0.1" or
// "http://localhost" followed by ":" or "/" and, parsed as a URL, names exactly that host with no user
// part (so "http://127.0.0.1:80@host/" cannot reach a remote host in the clear); anything else,
// the empty text included: no address at all.
std::optional<std::string> update_endpoint_from(const char* value);

// update_endpoint_from(getenv("ZORVANE_UPDATE_URL")).
std::optional<std::string> update_endpoint();

}  // namespace zv::update
