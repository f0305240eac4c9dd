// The IPC vocabulary between the shell and the back end: one command request, its one-shot answer
// channel, and the requests of custom URI schemes. Transport-neutral: the headless transport and the
// window speak it alike.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvane-base/src/json/json_value.h"

namespace zv::shell {

class AppHandle;

// The arguments of a call: a JSON value (normally an object) or a raw byte payload.
struct Payload {
  bool is_bytes = false;
  zv::JsonValue json;  // valid when !is_bytes
  std::vector<uint8_t> bytes;
};

struct Answer {
  enum class Kind { OkJson, OkBytes, Err };
  Kind kind = Kind::Err;
  std::string text;  // JSON text of the success value, or JSON text of the error value
  std::vector<uint8_t> bytes;
};

// One-shot answer channel. Moving it transfers the duty to answer; a responder destroyed without having
// answered sends an internal error, so every accepted request is answered exactly once.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;
  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& o) noexcept : sink_(std::move(o.sink_)) { o.sink_ = nullptr; }
  Responder& operator=(Responder&& o) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  bool answered() const { return !sink_; }
  void ok_json(std::string json_text);           // "null" for nothing
  void ok_bytes(std::vector<uint8_t> bytes);     // raw byte answers
  void err_json(std::string json_value_text);    // an error value already written as JSON
  void err_text(const std::string& plain_text);  // a plain-text rejection (sent as a JSON string)

 private:
  void send(Answer a);
  Sink sink_;
};

struct CommandRequest {
  std::string name;
  Payload payload;
  std::shared_ptr<AppHandle> origin;  // the application handle of the window that called
  Responder responder;
};

// A request of the webview to a custom URI scheme ("zorvane-module://...").
struct SchemeRequest {
  std::string uri;
  std::string method = "GET";
};
// Response headers in the order they were first set (a response's order is part of its form); setting a
// name again replaces its value in place.
class HeaderList {
 public:
  using Item = std::pair<std::string, std::string>;
  std::string& operator[](std::string_view name) {
    for (auto& [k, v] : items_)
      if (k == name) return v;
    return items_.emplace_back(std::string(name), std::string()).second;
  }
  const std::string* find(std::string_view name) const {
    for (const auto& [k, v] : items_)
      if (k == name) return &v;
    return nullptr;
  }
  // As a map's: the value of a present name (std::out_of_range for a missing one), and 0 or 1.
  const std::string& at(std::string_view name) const {
    if (const std::string* v = find(name)) return *v;
    throw std::out_of_range("no header " + std::string(name));
  }
  std::size_t count(std::string_view name) const { return find(name) ? 1 : 0; }
  std::vector<Item>::const_iterator begin() const { return items_.begin(); }
  std::vector<Item>::const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<Item> items_;
};

struct SchemeResponse {
  int status = 200;
  HeaderList headers;
  std::vector<uint8_t> body;
};

using InvokeHandler = std::function<bool(CommandRequest&)>;  // false: not a command of ours
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&, const AppHandle&)>;

}  // namespace zv::shell
