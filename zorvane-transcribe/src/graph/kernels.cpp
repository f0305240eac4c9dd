/*
 * Turns a graph node into a callable kernel by asking the operation families in turn, and gives
 * the kernels their shared helpers for checking inputs, reading int32 operands and taking output
 * buffers from the arena.
 */
#include "zorvane-transcribe/src/graph/kernels.h"

namespace zv::transcribe {

GraphResult<Kernel> make_kernel(const NodeDef& node, std::span<const Tensor* const> consts) {
  // An empty kernel means the family does not know the op, so the next one is asked; an error ends
  // the search at once.
  for (auto* family : {&make_shape_kernel, &make_math_kernel, &make_conv_kernel}) {
    auto k = family(node, consts);
    if (!k.ok()) return Err{node.name + ": " + k.error()};
    if (*k) return k;
  }
  return Err{node.name + ": opération non prise en charge: " + node.op};
}

GraphResult<std::vector<int64_t>> int_values(const TensorView& t, std::string_view what) {
  if (t.dtype != DType::i32 || t.rank() > 1)
    return Err{std::string(what) + " doit être un vecteur d'entiers"};
  return std::vector<int64_t>(t.ints().begin(), t.ints().end());
}

NewTensor new_tensor(Arena& arena, DType dtype, Shape shape) {
  NewTensor t;
  // Counted before the shape is moved into the view.
  const int64_t n = shape_size(shape);
  t.view.dtype = dtype;
  t.view.shape = std::move(shape);
  if (dtype == DType::f32)
    t.view.f = t.f = arena.floats(n);
  else
    t.view.i = t.i = arena.ints(n);
  return t;
}

GraphResult<void> expect_inputs(const NodeDef& node, Inputs in, size_t count) {
  if (in.size() != count)
    return Err{node.op + " attend " + std::to_string(count) + " entrées, " + std::to_string(in.size()) +
               " reçues"};
  return Ok{};
}

}  // namespace zv::transcribe
