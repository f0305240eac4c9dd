// Dense row-major tensors of the model runtime: float32 values, or int32 for shapes and indices.
// A Tensor owns its values (weights, inputs, tests); a TensorView is what runs pass between kernels:
// a shape over values held elsewhere (the run's arena, a weight, the caller's input).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zv::transcribe {

enum class DType : uint8_t { f32, i32 };

using Shape = std::vector<int64_t>;

// Element count of a shape; the caller has checked that every dimension is non-negative.
int64_t shape_size(const Shape& shape);
std::string shape_text(const Shape& shape);

struct TensorView {
  DType dtype = DType::f32;
  Shape shape;
  const float* f = nullptr;    // the values when dtype is f32
  const int32_t* i = nullptr;  // the values when dtype is i32

  int64_t size() const { return shape_size(shape); }
  int rank() const { return static_cast<int>(shape.size()); }
  const void* data() const { return dtype == DType::f32 ? static_cast<const void*>(f) : i; }
  std::span<const float> floats() const { return {f, static_cast<size_t>(dtype == DType::f32 ? size() : 0)}; }
  std::span<const int32_t> ints() const { return {i, static_cast<size_t>(dtype == DType::i32 ? size() : 0)}; }
};

struct Tensor {
  DType dtype = DType::f32;
  Shape shape;
  std::vector<float> f;    // the values when dtype is f32
  std::vector<int32_t> i;  // the values when dtype is i32

  static Tensor zeros(Shape shape);  // f32, zero-filled
  static Tensor ints(Shape shape, std::vector<int32_t> values);
  static Tensor copy_of(const TensorView& v);

  int64_t size() const {
    return dtype == DType::f32 ? static_cast<int64_t>(f.size()) : static_cast<int64_t>(i.size());
  }
  int rank() const { return static_cast<int>(shape.size()); }
  TensorView view() const {
    return {dtype, shape, dtype == DType::f32 ? f.data() : nullptr, dtype == DType::i32 ? i.data() : nullptr};
  }
};

}  // namespace zv::transcribe
