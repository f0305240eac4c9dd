// A command request as a reader sends it: {"id":1,"cmd":"name","args":{...}} or, for a raw payload,
// {"id":1,"cmd":"name","bytes":"<base64>"}. Shared by the headless input and the test mode's page
// connections.
#pragma once

#include <string>

#include "app/src/core/json_value.h"
#include "app/src/shell/ipc.h"

namespace zv::shell {

// The request's id as JSON text ("null" when it has none), for its answer line.
std::string request_id_json(const JsonValue& request);

// Fills `into`'s name and payload; false with the rejection text in `error` ("requête sans commande",
// "charge binaire illisible").
bool command_request_read(const JsonValue& request, CommandRequest& into, std::string& error);

}  // namespace zv::shell
