// Tokenizing is nlohmann's (its SAX interface); this file builds the order- and duplicate-keeping tree
// and the positions, which nlohmann's own DOM and SAX callbacks do not provide.
#include "zorvane-base/src/json/json_parse.h"

#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace {

constexpr std::size_t kMaxDepth = 128;

// Input iterator that publishes how far the tokenizer has read, so callbacks know where they are.
struct TrackingIter {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char** read_to = nullptr;

  reference operator*() const { return *p; }
  TrackingIter& operator++() {
    ++p;
    *read_to = p;
    return *this;
  }
  TrackingIter operator++(int) {
    TrackingIter t = *this;
    ++*this;
    return t;
  }
  bool operator==(const TrackingIter& o) const { return p == o.p; }
  bool operator!=(const TrackingIter& o) const { return p != o.p; }
};

bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

class TreeBuilder {
 public:
  using json = nlohmann::json;

  TreeBuilder(std::string_view text, const char** read_to) : text_(text), read_to_(read_to) {}

  bool null() { return put(JsonValue(), last_byte()); }
  bool boolean(bool b) { return put(JsonValue(b), last_byte()); }
  bool number_integer(json::number_integer_t i) {
    const std::size_t at = number_end();
    // "-0" reads as the float negative zero, as it can only mean that.
    if (i == 0 && at > 0 && text_[at - 1] == '-') return put(JsonValue(-0.0), at);
    return put(JsonValue(static_cast<std::int64_t>(i)), at);
  }
  bool number_unsigned(json::number_unsigned_t u) {
    return put(JsonValue(static_cast<std::uint64_t>(u)), number_end());
  }
  bool number_float(json::number_float_t d, const std::string&) { return put(JsonValue(d), number_end()); }
  bool string(std::string& s) { return put(JsonValue(std::move(s)), last_byte()); }
  bool binary(json::binary_t&) { return fail("unexpected binary value", last_byte()); }
  bool start_object(std::size_t) { return open(true); }
  bool key(std::string& k) { return add_key(k); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The tokenizer quotes what it last read, which may be the ill-formed bytes themselves.
    if (!error_) error_ = JsonError{utf8_lossy(clean_message(ex)), 0, 0};
    const auto p = position_of(last_byte());
    error_->line = p.line;
    error_->column = p.column;
    return false;
  }

  std::optional<JsonError>& error() { return error_; }
  JsonValue take_root() { return std::move(root_); }

 private:
  static std::string clean_message(const nlohmann::detail::exception& ex) {
    std::string m = ex.what();
    if (ex.id == 406) return "number out of range";
    if (m.find("; expected end of input") != std::string::npos) return "trailing characters";
    const auto col = m.find("column ");
    if (col != std::string::npos) {
      const auto colon = m.find(": ", col);
      if (colon != std::string::npos) return m.substr(colon + 2);
    }
    const auto bracket = m.find("] ");
    if (bracket != std::string::npos) m = m.substr(bracket + 2);
    if (m.rfind("parse error: ", 0) == 0) m = m.substr(13);
    return m;
  }

  // Index of the last byte the tokenizer consumed.
  std::size_t last_byte() const {
    const auto consumed = static_cast<std::size_t>(*read_to_ - text_.data());
    return consumed == 0 ? 0 : consumed - 1;
  }
  // A number is only known to end when the byte after it has been read.
  std::size_t number_end() const {
    std::size_t at = last_byte();
    if (at > 0 && at < text_.size() && !is_number_byte(text_[at])) --at;
    return at;
  }

  // Positions are asked for in increasing order: advance a cursor instead of rescanning.
  JsonValue::Pos position_of(std::size_t at) {
    if (text_.empty()) return {1, 0};
    if (at >= text_.size()) at = text_.size() - 1;
    if (at < scanned_) {
      scanned_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    for (; scanned_ < at; ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return {static_cast<std::uint32_t>(line_), static_cast<std::uint32_t>(at - line_start_ + 1)};
  }

  bool fail(std::string message, std::size_t at) {
    const auto p = position_of(at);
    error_ = JsonError{std::move(message), p.line, p.column};
    return false;
  }

  bool put(JsonValue v, std::size_t at) {
    v.set_pos(position_of(at));
    attach(std::move(v));
    return true;
  }

  // Children wait on one flat stack per kind until their container closes, which then takes them in one
  // allocation of the exact size: no vector grows element by element.
  void attach(JsonValue v) {
    if (frames_.empty()) {
      root_ = std::move(v);
    } else if (frames_.back().object) {
      members_.back().value = std::move(v);
    } else {
      items_.push_back(std::move(v));
    }
  }

  bool open(bool object) {
    if (frames_.size() >= kMaxDepth) return fail("recursion limit exceeded", last_byte());
    frames_.push_back(Frame{object ? members_.size() : items_.size(), position_of(last_byte()), object});
    return true;
  }

  bool add_key(std::string& k) {
    members_.push_back(JsonMember{std::move(k), JsonValue()});
    return true;
  }

  bool close() {
    const Frame f = frames_.back();
    frames_.pop_back();
    JsonValue v;
    if (f.object) {
      const auto first = members_.begin() + static_cast<std::ptrdiff_t>(f.first);
      v = JsonValue::object();
      v.as_object().assign(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
      members_.erase(first, members_.end());
    } else {
      const auto first = items_.begin() + static_cast<std::ptrdiff_t>(f.first);
      v = JsonValue(JsonValue::Array(std::make_move_iterator(first), std::make_move_iterator(items_.end())));
      items_.erase(first, items_.end());
    }
    v.set_pos(f.pos);
    v.set_end_pos(position_of(last_byte()));
    attach(std::move(v));
    return true;
  }

  struct Frame {
    std::size_t first;  // index of the container's first child on its kind's stack
    JsonValue::Pos pos;
    bool object;
  };

  std::string_view text_;
  const char** read_to_;
  std::vector<Frame> frames_;
  std::vector<JsonValue> items_;
  std::vector<JsonMember> members_;
  JsonValue root_;
  std::optional<JsonError> error_;
  std::size_t scanned_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

}  // namespace

JsonResult<JsonValue> json_parse(std::string_view text) {
  static const char empty = '\0';
  const char* begin = text.empty() ? &empty : text.data();
  const char* read_to = begin;
  TreeBuilder builder(std::string_view(begin, text.size()), &read_to);
  TrackingIter first{begin, &read_to};
  TrackingIter last{begin + text.size(), &read_to};
  const bool ok = nlohmann::json::sax_parse(first, last, &builder);
  if (!ok || builder.error()) {
    if (builder.error()) return zv::Err{std::move(*builder.error())};
    return json_err("invalid JSON");
  }
  return builder.take_root();
}

}  // namespace zv
