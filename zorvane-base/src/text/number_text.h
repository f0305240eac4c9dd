// Text forms of floating-point numbers, all shortest round-trip at the value's own precision.
#pragma once

#include <string>

namespace zv {

// Plain positional notation, never an exponent: 2.0 -> "2", 1e21 -> "1000000000000000000000",
// 1e-7 -> "0.0000001", NaN -> "NaN", infinities "inf" / "-inf", negative zero "-0".
std::string f64_display_text(double v);
// The same at single precision: the shortest text that reads back to the same float (5.3f -> "5.3").
std::string f32_display_text(float v);

// JSON number text: integers keep ".0" (2.0 -> "2.0"); positional while the decimal point stays within
// 16 digits (f64) or 13 digits (f32) of the first digit and the value is not below 1e-5 (f64) or 1e-6
// (f32); otherwise "<digits>e<exp>" (1e21, 1.5e-7). A value that is not finite gives "null".
std::string json_f64_text(double v);
std::string json_f32_text(float v);
// The same texts appended to `out`.
void json_f64_append(std::string& out, double v);
void json_f32_append(std::string& out, float v);

}  // namespace zv
