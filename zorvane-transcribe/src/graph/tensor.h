// Dense row-major tensors of the model runtime: float32 values, or int32 for shapes and indices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::transcribe {

enum class DType : uint8_t { f32, i32 };

using Shape = std::vector<int64_t>;

// Element count of a shape; the caller has checked that every dimension is non-negative.
int64_t shape_size(const Shape& shape);
std::string shape_text(const Shape& shape);

struct Tensor {
  DType dtype = DType::f32;
  Shape shape;
  std::vector<float> f;    // the values when dtype is f32
  std::vector<int32_t> i;  // the values when dtype is i32

  static Tensor zeros(Shape shape);  // f32, zero-filled
  static Tensor ints(Shape shape, std::vector<int32_t> values);

  int64_t size() const {
    return dtype == DType::f32 ? static_cast<int64_t>(f.size()) : static_cast<int64_t>(i.size());
  }
  int rank() const { return static_cast<int>(shape.size()); }
};

}  // namespace zv::transcribe
