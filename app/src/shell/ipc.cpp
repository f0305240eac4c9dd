/*
 * Carries one answer from a command to its transport: the ok_ and err_ methods build an Answer and
 * go through send(), which empties sink_. A set sink_ is the sign that an answer is still owed,
 * and assignment and destruction pay that debt with an error.
 */
#include "app/src/shell/ipc.h"

#include "zorvane-base/src/json/json_write.h"

namespace zv::shell {

Responder& Responder::operator=(Responder&& o) noexcept {
  if (this != &o) {
    if (sink_) err_text("request superseded without an answer");
    sink_ = std::move(o.sink_);
    o.sink_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) err_text("la commande s'est terminée sans réponse");
}

void Responder::send(Answer a) {
  if (!sink_) return;  // already answered: the first answer stands
  // Cleared before the call, so a sink that comes back to this responder finds it already
  // answered.
  Sink s = std::move(sink_);
  sink_ = nullptr;
  try {
    s(std::move(a));
  } catch (...) {
    // A transport that cannot deliver has nobody left to tell.
  }
}

void Responder::ok_json(std::string json_text) {
  Answer a;
  a.kind = Answer::Kind::OkJson;
  a.text = std::move(json_text);
  send(std::move(a));
}

void Responder::ok_bytes(std::vector<uint8_t> bytes) {
  Answer a;
  a.kind = Answer::Kind::OkBytes;
  a.bytes = std::move(bytes);
  send(std::move(a));
}

void Responder::err_json(std::string json_value_text) {
  Answer a;
  a.kind = Answer::Kind::Err;
  a.text = std::move(json_value_text);
  send(std::move(a));
}

void Responder::err_text(const std::string& plain_text) {
  std::string text;
  zv::json_write_string(text, plain_text);
  err_json(std::move(text));
}

}  // namespace zv::shell
