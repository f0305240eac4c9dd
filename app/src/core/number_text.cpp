#include "app/src/core/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace zv {
namespace {

// Shortest digits of a finite value, from std::to_chars's scientific form: value = 0.<digits> x 10^point.
struct Shortest {
  bool negative = false;
  std::string digits;  // no leading zeros except for a zero value ("0")
  int point = 0;       // digits d1..dn with the decimal point after `point` digits
};

template <typename F>
Shortest shortest_digits(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  Shortest out;
  std::size_t i = 0;
  if (s[i] == '-') {
    out.negative = true;
    ++i;
  }
  const std::size_t e = s.find('e');
  for (; i < e; ++i) {
    if (s[i] != '.') out.digits.push_back(s[i]);
  }
  const int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  out.point = exp + 1;
  return out;
}

// The ryu "pretty" layout: positional for moderate exponents, otherwise digits with an exponent.
template <typename F>
std::string json_float_text(F v, int max_point, int min_point) {
  if (!std::isfinite(v)) return "null";
  const Shortest d = shortest_digits(v);
  const int n = static_cast<int>(d.digits.size());
  const int k = d.point - n;  // value = digits x 10^k
  const int kk = d.point;
  std::string out = d.negative ? "-" : "";
  if (k >= 0 && kk <= max_point) {
    out += d.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_point) {
    out += d.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > min_point && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    out += d.digits.substr(0, 1);
    if (n > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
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

std::string json_f64_text(double v) {
  return json_float_text(v, 16, -5);
}
std::string json_f32_text(float v) {
  return json_float_text(v, 13, -6);
}

}  // namespace zv
