#include "app/src/shell/headless.h"

#include <unistd.h>

#include <cerrno>

#include "app/src/shell/base64.h"

namespace zv::shell {
namespace {

using nlohmann::json;

std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

void LineWriter::write_line(const std::string& line) {
  std::lock_guard lock(mu_);
  std::string data = line;
  data.push_back('\n');
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader went away; nothing left to tell
    off += static_cast<size_t>(n);
  }
}

void LineWriter::emit(const std::string& event, const std::string& payload_json) {
  write_line("{\"event\":" + dump(json(event)) + ",\"payload\":" + payload_json + "}");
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
  if (hooks.on_exit) hooks.on_exit(*app_);
  return 0;
}

void HeadlessShell::handle_line(ShellHooks& hooks, const std::string& line) {
  json req = json::parse(line, nullptr, false);
  if (!req.is_object()) {
    out_->write_line("{\"id\":null,\"err\":\"requête illisible\"}");
    return;
  }
  const json id = req.contains("id") ? req["id"] : json(nullptr);
  const std::string id_text = dump(id);

  if (auto s = req.find("scheme"); s != req.end()) {
    SchemeResponse resp;
    auto h = s->is_string() ? hooks.schemes.find(s->get<std::string>()) : hooks.schemes.end();
    if (h == hooks.schemes.end()) {
      resp.status = 404;
    } else {
      SchemeRequest sr;
      if (auto u = req.find("uri"); u != req.end() && u->is_string()) sr.uri = u->get<std::string>();
      if (auto m = req.find("method"); m != req.end() && m->is_string()) sr.method = m->get<std::string>();
      try {
        resp = h->second(sr, *app_);
      } catch (...) {
        resp = SchemeResponse{};
        resp.status = 500;
      }
    }
    json headers = json::object();
    for (auto& [k, v] : resp.headers) headers[k] = v;
    out_->write_line("{\"id\":" + id_text + ",\"status\":" + std::to_string(resp.status) + ",\"headers\":" +
                     dump(headers) + ",\"body\":" + dump(json(base64_encode(resp.body))) + "}");
    return;
  }

  auto writer = out_;
  CommandRequest cr;
  cr.origin = app_;
  cr.responder = Responder([writer, id_text](Answer a) {
    switch (a.kind) {
      case Answer::Kind::OkJson:
        writer->write_line("{\"id\":" + id_text + ",\"ok\":" + a.text + "}");
        break;
      case Answer::Kind::OkBytes:
        writer->write_line("{\"id\":" + id_text + ",\"okBytes\":" + dump(json(base64_encode(a.bytes))) + "}");
        break;
      case Answer::Kind::Err:
        writer->write_line("{\"id\":" + id_text + ",\"err\":" + a.text + "}");
        break;
    }
  });
  auto c = req.find("cmd");
  if (c == req.end() || !c->is_string()) {
    cr.responder.err_text("requête sans commande");
    return;
  }
  cr.name = c->get<std::string>();
  if (auto b = req.find("bytes"); b != req.end()) {
    auto bytes = b->is_string() ? base64_decode(b->get<std::string>()) : std::nullopt;
    if (!bytes) {
      cr.responder.err_text("charge binaire illisible");
      return;
    }
    cr.payload.is_bytes = true;
    cr.payload.bytes = std::move(*bytes);
  } else if (auto a = req.find("args"); a != req.end()) {
    cr.payload.json = std::move(*a);
  } else {
    cr.payload.json = json::object();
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
