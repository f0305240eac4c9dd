#include "zorvane-base/src/text/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace zv {
namespace {

// The ryu "pretty" layout of std::to_chars's shortest scientific form: positional for moderate
// exponents, otherwise digits with an exponent. Written into `out` (at least 40 bytes); answers the end.
// No allocation: the writer calls this for every float of a document.
template <typename F>
char* json_float_chars(char* out, F v, int max_point, int min_point) {
  if (!std::isfinite(v)) return std::copy_n("null", 4, out);
  char sci[48];
  const char* const end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') *out++ = *p++;
  // digits d1 [. d2..dn] e(+|-)xx: value = 0.d1..dn x 10^point
  char digits[24];
  int n = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;  // 'e'
  const bool negative_exp = *p == '-';
  ++p;  // the exponent's sign is always written
  int exp = 0;
  for (; p < end; ++p) exp = 10 * exp + (*p - '0');
  const int point = (negative_exp ? -exp : exp) + 1;
  const int k = point - n;  // value = digits x 10^k
  if (k >= 0 && point <= max_point) {
    out = std::copy_n(digits, n, out);
    out = std::fill_n(out, k, '0');
    *out++ = '.';
    *out++ = '0';
  } else if (point > 0 && point <= max_point) {
    out = std::copy_n(digits, point, out);
    *out++ = '.';
    out = std::copy_n(digits + point, n - point, out);
  } else if (point > min_point && point <= 0) {
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -point, '0');
    out = std::copy_n(digits, n, out);
  } else {
    *out++ = digits[0];
    if (n > 1) {
      *out++ = '.';
      out = std::copy_n(digits + 1, n - 1, out);
    }
    *out++ = 'e';
    out = std::to_chars(out, out + 8, point - 1).ptr;
  }
  return out;
}

template <typename F>
void json_float_append(std::string& out, F v, int max_point, int min_point) {
  char buf[64];
  out.append(buf, json_float_chars(buf, v, max_point, min_point));
}

}  // namespace

std::string f64_display_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0.0) return std::signbit(v) ? "-0" : "0";
  // Shortest fixed notation; 1e308 in full needs 309 digits plus sign.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string f32_display_text(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0.0f) return std::signbit(v) ? "-0" : "0";
  char buf[64];  // FLT_MAX in full: 39 digits plus sign
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

void json_f64_append(std::string& out, double v) {
  json_float_append(out, v, 16, -5);
}
void json_f32_append(std::string& out, float v) {
  json_float_append(out, v, 13, -6);
}

std::string json_f64_text(double v) {
  std::string out;
  json_f64_append(out, v);
  return out;
}
std::string json_f32_text(float v) {
  std::string out;
  json_f32_append(out, v);
  return out;
}

}  // namespace zv
