/*
 * Builds the tensors that own their values, plus two shape helpers; elements go into the float or
 * the int32 vector according to dtype.
 */
#include "zorvane-transcribe/src/graph/tensor.h"

namespace zv::transcribe {

int64_t shape_size(const Shape& shape) {
  // Starting from 1 makes an empty shape count as one element, a scalar; a zero dimension gives 0.
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  return n;
}

std::string shape_text(const Shape& shape) {
  std::string s = "[";
  for (size_t k = 0; k < shape.size(); ++k) {
    if (k) s += ",";
    s += std::to_string(shape[k]);
  }
  return s + "]";
}

Tensor Tensor::zeros(Shape shape) {
  Tensor t;
  t.dtype = DType::f32;
  // Sized before the move below, which leaves the argument's contents unspecified.
  t.f.assign(static_cast<size_t>(shape_size(shape)), 0.0f);
  t.shape = std::move(shape);
  return t;
}

Tensor Tensor::ints(Shape shape, std::vector<int32_t> values) {
  Tensor t;
  t.dtype = DType::i32;
  t.shape = std::move(shape);
  t.i = std::move(values);
  return t;
}

Tensor Tensor::copy_of(const TensorView& v) {
  Tensor t;
  t.dtype = v.dtype;
  t.shape = v.shape;
  if (v.dtype == DType::f32)
    t.f.assign(v.floats().begin(), v.floats().end());
  else
    t.i.assign(v.ints().begin(), v.ints().end());
  return t;
}

}  // namespace zv::transcribe
