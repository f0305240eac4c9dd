#include "zorvane-transcribe/src/graph/kernels.h"

namespace zv::transcribe {

GraphResult<Kernel> make_kernel(const NodeDef& node, std::span<const Tensor* const> consts) {
  for (auto* family : {&make_shape_kernel, &make_math_kernel, &make_conv_kernel}) {
    auto k = family(node, consts);
    if (!k.ok()) return Err{node.name + ": " + k.error()};
    if (*k) return k;
  }
  return Err{node.name + ": opération non prise en charge: " + node.op};
}

GraphResult<std::vector<int64_t>> int_values(const Tensor& t, std::string_view what) {
  if (t.dtype != DType::i32 || t.rank() > 1)
    return Err{std::string(what) + " doit être un vecteur d'entiers"};
  return std::vector<int64_t>(t.i.begin(), t.i.end());
}

GraphResult<void> expect_inputs(const NodeDef& node, std::span<const Tensor* const> in, size_t count) {
  if (in.size() != count)
    return Err{node.op + " attend " + std::to_string(count) + " entrées, " + std::to_string(in.size()) +
               " reçues"};
  return Ok{};
}

}  // namespace zv::transcribe
