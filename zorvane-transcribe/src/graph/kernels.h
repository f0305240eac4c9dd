// The operations the runtime implements, each built once per graph node into a callable kernel.
#pragma once

#include <functional>
#include <span>

#include "zorvane-transcribe/src/graph/arena.h"
#include "zorvane-transcribe/src/graph/node.h"
#include "zorvane-transcribe/src/graph/tensor.h"

namespace zv::transcribe {

// A kernel reads its inputs (never null) and returns its one output, whose values it writes to a buffer
// taken from the arena, or, for an op that only relabels values, the values of its first input.
using Inputs = std::span<const TensorView* const>;
using Kernel = std::function<GraphResult<TensorView>(Inputs, Arena&)>;

// consts[k] holds input k when that input is a constant of the graph (else null), so that kernels can
// check and prepare fixed operands such as filters once instead of at every run.
GraphResult<Kernel> make_kernel(const NodeDef& node, std::span<const Tensor* const> consts);

// Per-family factories behind make_kernel; each answers an empty kernel for an op it does not know.
GraphResult<Kernel> make_shape_kernel(const NodeDef& node, std::span<const Tensor* const> consts);
GraphResult<Kernel> make_math_kernel(const NodeDef& node, std::span<const Tensor* const> consts);
GraphResult<Kernel> make_conv_kernel(const NodeDef& node, std::span<const Tensor* const> consts);

// Identity, Reshape, ExpandDims and Squeeze only relabel their first input's values.
bool is_view_op(std::string_view op);
GraphResult<Shape> view_shape(const NodeDef& node, Inputs in);

// The values of a 0-D or 1-D int32 tensor.
GraphResult<std::vector<int64_t>> int_values(const TensorView& t, std::string_view what);

// Checks the count of inputs a node was given.
GraphResult<void> expect_inputs(const NodeDef& node, Inputs in, size_t count);

// An output of the given shape in a buffer taken from the arena, to be written by the kernel.
struct NewTensor {
  TensorView view;
  float* f = nullptr;
  int32_t* i = nullptr;
};
NewTensor new_tensor(Arena& arena, DType dtype, Shape shape);

}  // namespace zv::transcribe
