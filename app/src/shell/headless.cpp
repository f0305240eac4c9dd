#include "app/src/shell/headless.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "app/src/core/file_write.h"
#include "app/src/core/json_parse.h"
#include "app/src/core/json_write.h"
#include "app/src/shell/base64.h"

namespace zv::shell {
namespace {

std::string json_quoted(std::string_view text) {
  std::string out;
  zv::json_write_string(out, text);
  return out;
}

const zv::JsonValue* string_member(const zv::JsonValue& obj, std::string_view key) {
  const zv::JsonValue* v = obj.find(key);
  return v && v->is_string() ? v : nullptr;
}

}  // namespace

void LineWriter::write_line(const std::string& line) {
  std::lock_guard lock(mu_);
  std::string data = line;
  data.push_back('\n');
  (void)write_all(fd_, data);  // a failure: the reader went away, nothing left to tell
}

void LineWriter::emit(const std::string& event, const std::string& payload_json) {
  write_line("{\"event\":" + json_quoted(event) + ",\"payload\":" + payload_json + "}");
}

HeadlessShell::HeadlessShell(std::string identifier, int out_fd)
    : out_(std::make_shared<LineWriter>(out_fd)),
      app_(std::make_shared<AppHandle>(out_, std::make_shared<ManagedState>(), std::move(identifier))) {}

int HeadlessShell::run(ShellHooks& hooks, std::istream& in) {
  if (hooks.setup) {
    if (auto err = hooks.setup(app_)) {
      std::fprintf(stderr, "échec de la configuration de ZORVANE : %s\n", err->c_str());
      return 1;
    }
  }
  out_->write_line("{\"ready\":true}");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    handle_line(hooks, line);
  }
  {
    std::unique_lock lock(pending_->mu);
    pending_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return pending_->count == 0; });
  }
  if (hooks.on_exit) hooks.on_exit(*app_);
  return 0;
}

void HeadlessShell::handle_line(ShellHooks& hooks, const std::string& line) {
  auto parsed = zv::json_parse(line);
  if (!parsed.ok() || !parsed.value().is_object()) {
    out_->write_line("{\"id\":null,\"err\":\"requête illisible\"}");
    return;
  }
  zv::JsonValue& req = parsed.value();
  const zv::JsonValue* id = req.find("id");
  const std::string id_text = id ? zv::json_write(*id) : "null";

  if (const zv::JsonValue* scheme = req.find("scheme")) {
    SchemeResponse resp;
    auto h = scheme->is_string() ? hooks.schemes.find(scheme->as_string()) : hooks.schemes.end();
    if (h == hooks.schemes.end()) {
      resp.status = 404;
    } else {
      SchemeRequest sr;
      if (auto* u = string_member(req, "uri")) sr.uri = u->as_string();
      if (auto* m = string_member(req, "method")) sr.method = m->as_string();
      try {
        resp = h->second(sr, *app_);
      } catch (...) {
        resp = SchemeResponse{};
        resp.status = 500;
      }
    }
    zv::JsonValue headers = zv::JsonValue::object();
    for (auto& [k, v] : resp.headers) headers.set(k, v);
    out_->write_line("{\"id\":" + id_text + ",\"status\":" + std::to_string(resp.status) + ",\"headers\":" +
                     zv::json_write(headers) + ",\"body\":" + json_quoted(base64_encode(resp.body)) + "}");
    return;
  }

  auto writer = out_;
  auto pending = pending_;
  {
    std::lock_guard lock(pending->mu);
    ++pending->count;
  }
  CommandRequest cr;
  cr.origin = app_;
  cr.responder = Responder([writer, id_text, pending](Answer a) {
    struct Done {
      Pending& p;
      ~Done() {
        std::lock_guard lock(p.mu);
        --p.count;
        p.cv.notify_all();
      }
    } done{*pending};
    switch (a.kind) {
      case Answer::Kind::OkJson:
        writer->write_line("{\"id\":" + id_text + ",\"ok\":" + a.text + "}");
        break;
      case Answer::Kind::OkBytes:
        writer->write_line("{\"id\":" + id_text + ",\"okBytes\":" + json_quoted(base64_encode(a.bytes)) +
                           "}");
        break;
      case Answer::Kind::Err:
        writer->write_line("{\"id\":" + id_text + ",\"err\":" + a.text + "}");
        break;
    }
  });
  const zv::JsonValue* cmd = string_member(req, "cmd");
  if (!cmd) {
    cr.responder.err_text("requête sans commande");
    return;
  }
  cr.name = cmd->as_string();
  if (const zv::JsonValue* b = req.find("bytes")) {
    auto bytes = b->is_string() ? base64_decode(b->as_string()) : std::nullopt;
    if (!bytes) {
      cr.responder.err_text("charge binaire illisible");
      return;
    }
    cr.payload.is_bytes = true;
    cr.payload.bytes = std::move(*bytes);
  } else if (const zv::JsonValue* a = req.find("args")) {
    cr.payload.json = *a;
  } else {
    cr.payload.json = zv::JsonValue::object();
  }

  bool accepted = false;
  try {
    accepted = hooks.invoke && hooks.invoke(cr);
  } catch (const std::exception& e) {
    cr.responder.err_text(std::string("erreur interne : ") + e.what());
    return;
  } catch (...) {
    cr.responder.err_text("erreur interne");
    return;
  }
  if (!accepted) cr.responder.err_text("Command " + cr.name + " not found");
}

}  // namespace zv::shell
