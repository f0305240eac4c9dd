// Element-wise and reduction operations on float32 tensors. Results are rounded to float32 after every
// operation; transcendental functions are evaluated in double first, so that each value is the correctly
// rounded float of the double result, the way a double-precision reference computes it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "zorvane-transcribe/src/graph/kernels.h"

namespace zv::transcribe {
namespace {

GraphResult<void> expect_f32(const TensorView& t) {
  if (t.dtype != DType::f32) return Err{std::string("entrée entière là où un réel est attendu")};
  return Ok{};
}

// Wraps a scalar function into a kernel that applies it to each value and keeps the shape. The
// node and the function are captured by value, so the kernel does not depend on the caller's
// NodeDef staying alive.
template <typename F>
Kernel unary(const NodeDef& node, F f) {
  return [node, f](Inputs in, Arena& arena) -> GraphResult<TensorView> {
    ZV_TRY(expect_inputs(node, in, 1));
    ZV_TRY(expect_f32(*in[0]));
    NewTensor out = new_tensor(arena, DType::f32, in[0]->shape);
    const float* x = in[0]->f;
    for (int64_t k = 0, n = out.view.size(); k < n; ++k) out.f[k] = f(x[k]);
    return out.view;
  };
}

// Broadcasting in the usual way: shapes aligned at the right, dimensions of 1 stretched.
template <typename F>
GraphResult<TensorView> binary(const TensorView& a, const TensorView& b, F f, Arena& arena) {
  ZV_TRY(expect_f32(a));
  ZV_TRY(expect_f32(b));
  if (a.shape == b.shape) {
    NewTensor out = new_tensor(arena, DType::f32, a.shape);
    for (int64_t k = 0, n = a.size(); k < n; ++k) out.f[k] = f(a.f[k], b.f[k]);
    return out.view;
  }
  // A single value on the right needs no index walk. The rank test matters because the result
  // takes a's shape here: [3] with [1,1] must give [1,3], which the general walk below produces.
  if (b.size() == 1 && b.rank() <= a.rank()) {
    NewTensor out = new_tensor(arena, DType::f32, a.shape);
    const float v = b.f[0];
    for (int64_t k = 0, n = a.size(); k < n; ++k) out.f[k] = f(a.f[k], v);
    return out.view;
  }
  const int rank = std::max(a.rank(), b.rank());
  Shape shape(rank), sa(rank, 0), sb(rank, 0);
  int64_t stride_a = 1, stride_b = 1;
  // Dimensions are matched from the right, and one that a shape lacks counts as 1. For [2,3] with
  // [3], the strides become sa = [3,1] and sb = [0,1]: the zero stride makes b's row repeat for
  // each row of a.
  for (int d = rank - 1; d >= 0; --d) {
    const int da = d - (rank - a.rank()), db = d - (rank - b.rank());
    const int64_t na = da >= 0 ? a.shape[da] : 1, nb = db >= 0 ? b.shape[db] : 1;
    if (na != nb && na != 1 && nb != 1)
      return Err{"formes incompatibles " + shape_text(a.shape) + " et " + shape_text(b.shape)};
    shape[d] = std::max(na, nb);
    sa[d] = na == 1 ? 0 : stride_a;
    sb[d] = nb == 1 ? 0 : stride_b;
    stride_a *= na;
    stride_b *= nb;
  }
  NewTensor out = new_tensor(arena, DType::f32, shape);
  std::vector<int64_t> idx(rank, 0);
  int64_t ia = 0, ib = 0;
  for (int64_t k = 0, n = out.view.size(); k < n; ++k) {
    out.f[k] = f(a.f[ia], b.f[ib]);
    // Advances the index like an odometer, keeping both offsets in step. In the [2,3] with [3]
    // example, after column 2 the offsets reach 3 and 3, are wound back to 0 and 0, then the row
    // step adds 3 to ia and 0 to ib.
    for (int d = rank - 1; d >= 0; --d) {
      ia += sa[d];
      ib += sb[d];
      if (++idx[d] < shape[d]) break;
      ia -= sa[d] * shape[d];
      ib -= sb[d] * shape[d];
      idx[d] = 0;
    }
  }
  return out.view;
}

template <typename F>
Kernel binary_kernel(const NodeDef& node, F f) {
  return [node, f](Inputs in, Arena& arena) -> GraphResult<TensorView> {
    ZV_TRY(expect_inputs(node, in, 2));
    return binary(*in[0], *in[1], f, arena);
  };
}

enum class Reduce { sum, min, max };

// Marks the reduced dimensions, folds the input into one double accumulator per output, then
// rounds these to float32. A negative axis counts from the end, a repeated one has no further
// effect, and an empty list of axes reduces nothing.
GraphResult<TensorView> reduce(const TensorView& x, const TensorView& axes_t, bool keep_dims, Reduce kind,
                               Arena& arena) {
  ZV_TRY(expect_f32(x));
  ZV_TRY_ASSIGN(auto axes, int_values(axes_t, "les axes"));
  std::vector<bool> reduced(x.rank(), false);
  for (int64_t a : axes) {
    const int64_t d = a < 0 ? a + x.rank() : a;
    if (d < 0 || d >= x.rank()) return Err{"axe de réduction hors limites: " + std::to_string(a)};
    reduced[d] = true;
  }
  Shape out_shape, kept_shape;
  // Reduced dimensions keep stride 0, so moving along them stays on the same accumulator. For
  // [2,3,4] reduced over axis 1 the strides are [4,0,1].
  std::vector<int64_t> out_stride(x.rank(), 0);
  for (int d = 0; d < x.rank(); ++d) {
    if (!reduced[d]) out_shape.push_back(x.shape[d]);
    kept_shape.push_back(reduced[d] ? 1 : x.shape[d]);
  }
  int64_t s = 1;
  for (int d = x.rank() - 1; d >= 0; --d) {
    if (!reduced[d]) {
      out_stride[d] = s;
      s *= x.shape[d];
    }
  }
  // Sums accumulate in double, as a double-precision reference does, and are rounded once at the end.
  const double init = kind == Reduce::sum   ? 0.0
                      : kind == Reduce::min ? std::numeric_limits<double>::infinity()
                                            : -std::numeric_limits<double>::infinity();
  const int64_t count = shape_size(out_shape);
  double* acc = arena.doubles(count);
  std::fill_n(acc, count, init);
  auto step = [kind](double& a, float v) {
    if (kind == Reduce::sum)
      a += v;
    else if (kind == Reduce::min)
      a = v < a ? v : a;
    else
      a = v > a ? v : a;
  };
  // When the reduced dimensions come last, each output reduces one contiguous run of values: the same
  // values in the same order as the general walk below, without its index bookkeeping.
  bool trailing = true, seen_reduced = false;
  // Counts the values that go into each output: 12 for [2,3,4] over axes 1 and 2. Dimensions of
  // size 1 are ignored when judging the order, since they do not change the memory layout: [2,3,1]
  // over axis 1 is still trailing.
  int64_t inner = 1;
  for (int d = 0; d < x.rank(); ++d) {
    if (reduced[d]) inner *= x.shape[d];
    if (x.shape[d] == 1) continue;
    if (reduced[d])
      seen_reduced = true;
    else if (seen_reduced)
      trailing = false;
  }
  if (trailing) {
    // The pointer runs on from one output to the next, as count * inner is the size of the input.
    const float* v = x.f;
    for (int64_t o = 0; o < count; ++o) {
      double a = acc[o];
      for (int64_t k = 0; k < inner; ++k) step(a, *v++);
      acc[o] = a;
    }
  } else {
    // Reads the input in memory order while o follows the output offset through out_stride, going
    // back to an accumulator whenever a reduced dimension advances.
    std::vector<int64_t> idx(x.rank(), 0);
    int64_t o = 0;
    for (const float v : x.floats()) {
      step(acc[o], v);
      for (int d = x.rank() - 1; d >= 0; --d) {
        o += out_stride[d];
        if (++idx[d] < x.shape[d]) break;
        o -= out_stride[d] * x.shape[d];
        idx[d] = 0;
      }
    }
  }
  // Both shapes hold the same count of values, as the kept form only adds dimensions of 1.
  NewTensor out = new_tensor(arena, DType::f32, keep_dims ? kept_shape : out_shape);
  for (int64_t k = 0; k < count; ++k) out.f[k] = static_cast<float>(acc[k]);
  return out.view;
}

}  // namespace

// Chooses the scalar function or reduction when the kernel is built, so the op name is not
// compared again at each run. An unknown op gives the empty kernel that lets make_kernel go on to
// the next family.
GraphResult<Kernel> make_math_kernel(const NodeDef& node, std::span<const Tensor* const>) {
  const std::string& op = node.op;
  if (op == "Neg") return unary(node, [](float v) { return -v; });
  if (op == "Square") return unary(node, [](float v) { return v * v; });
  if (op == "Sqrt") return unary(node, [](float v) { return std::sqrt(v); });
  if (op == "Relu") return unary(node, [](float v) { return v > 0.0f ? v : 0.0f; });
  if (op == "Log")
    return unary(node, [](float v) { return static_cast<float>(std::log(static_cast<double>(v))); });
  if (op == "Exp")
    return unary(node, [](float v) { return static_cast<float>(std::exp(static_cast<double>(v))); });
  if (op == "Sigmoid")
    return unary(node,
                 [](float v) { return static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(v)))); });
  if (op == "Mul") return binary_kernel(node, [](float a, float b) { return a * b; });
  if (op == "Add" || op == "AddV2") return binary_kernel(node, [](float a, float b) { return a + b; });
  if (op == "Sub") return binary_kernel(node, [](float a, float b) { return a - b; });
  if (op == "RealDiv") return binary_kernel(node, [](float a, float b) { return a / b; });
  // A zero divisor, of either sign, gives 0 whatever the numerator.
  if (op == "DivNoNan") return binary_kernel(node, [](float a, float b) { return b == 0.0f ? 0.0f : a / b; });
  if (op == "Sum" || op == "Min" || op == "Max") {
    const Reduce kind = op == "Sum" ? Reduce::sum : op == "Min" ? Reduce::min : Reduce::max;
    const bool keep = node.attr_bool_or("keep_dims", false);
    return Kernel{[node, kind, keep](Inputs in, Arena& arena) -> GraphResult<TensorView> {
      ZV_TRY(expect_inputs(node, in, 2));
      return reduce(*in[0], *in[1], keep, kind, arena);
    }};
  }
  return Kernel{};
}

}  // namespace zv::transcribe
