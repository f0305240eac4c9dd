// Data-movement operations: shape changes, slicing, padding, transposition, stacking and joining.
// They move values unchanged, so they work on float32 and int32 tensors alike.
#include <algorithm>
#include <memory>
#include <type_traits>

#include "zorvane-transcribe/src/graph/kernels.h"

namespace zv::transcribe {
namespace {

// Row-major strides, in values and not bytes: [2,3,4] gives [12,4,1]. The index is signed so that
// a 0-D shape starts the loop at -2 and skips it.
std::vector<int64_t> strides_of(const Shape& shape) {
  std::vector<int64_t> s(shape.size(), 1);
  for (int d = static_cast<int>(shape.size()) - 2; d >= 0; --d) s[d] = s[d + 1] * shape[d + 1];
  return s;
}

// A run of the innermost dimension: `length` outputs from src offset `from` on (or zeros when from < 0).
struct Run {
  int64_t from = 0, length = 0;
};

// A gather reads each output value from the source offset found by adding base and one map entry
// per dimension. A negative entry in any dimension makes the value zero instead. The maps already
// include the input strides, so the copy itself needs no input shape.
struct GatherPlan {
  Shape outer;                             // output dimensions before the innermost one
  std::vector<std::vector<int64_t>> maps;  // their offset maps
  std::vector<Run> runs;                   // the innermost dimension, as contiguous runs
  std::vector<int64_t> inner;              // its offset map, used when the runs are short
  bool by_runs = false;
  int64_t base = 0;  // offset of the dropped size-1 dimensions
  bool all_zero = false;
};

// Size-1 dimensions are folded into a base offset and the innermost map is cut into contiguous runs,
// so that slices, pads and concatenations copy whole rows.
GatherPlan plan_gather(const Shape& out_shape, const std::vector<std::vector<int64_t>>& maps) {
  GatherPlan g;
  std::vector<const std::vector<int64_t>*> kept;
  for (size_t d = 0; d < out_shape.size(); ++d) {
    // A size-1 dimension has a single map entry, so its offset applies to the whole output; if
    // that entry is negative, the whole output is zero.
    if (out_shape[d] == 1) {
      if (maps[d][0] < 0) g.all_zero = true;
      g.base += std::max<int64_t>(maps[d][0], 0);
      continue;
    }
    g.outer.push_back(out_shape[d]);
    kept.push_back(&maps[d]);
  }
  // With size-1 dimensions only, the output is one value, read at base or set to zero.
  if (kept.empty()) {
    g.runs.push_back({g.all_zero ? -1 : 0, 1});
    g.by_runs = true;
    return g;
  }
  const std::vector<int64_t>& inner = *kept.back();
  g.inner = inner;
  g.outer.pop_back();
  kept.pop_back();
  for (const auto* m : kept) g.maps.push_back(*m);
  // A run grows while its entries are all negative or follow each other by 1. For example -1, -1,
  // 0, 1, 2, -1 becomes three runs: two zeros, three values copied from 0, one zero.
  for (size_t j = 0; j < inner.size(); ++j) {
    Run* last = g.runs.empty() ? nullptr : &g.runs.back();
    const bool joins = last && ((inner[j] < 0 && last->from < 0) ||
                                (inner[j] >= 0 && last->from >= 0 && inner[j] == last->from + last->length));
    if (joins)
      ++last->length;
    else
      g.runs.push_back({inner[j] < 0 ? -1 : inner[j], 1});
  }
  // Strided or transposed rows are copied element by element.
  g.by_runs = g.runs.size() * 8 <= inner.size();
  return g;
}

// Walks the outer dimensions by recursion and writes the innermost one at the bottom. dst is
// shared by reference and only moves forward, so the output is filled in row-major order. Once
// zero is set it holds for everything below, which must still be written because the buffer is
// filled nowhere else.
template <typename T>
void gather_rec(const T* src, const GatherPlan& g, size_t d, int64_t off, bool zero, T*& dst) {
  if (d == g.outer.size()) {
    if (!g.by_runs) {
      for (int64_t m : g.inner) *dst++ = (zero || m < 0) ? T(0) : src[off + m];
      return;
    }
    for (const Run& r : g.runs) {
      if (zero || r.from < 0)
        std::fill_n(dst, r.length, T(0));
      else
        std::copy_n(src + off + r.from, r.length, dst);
      dst += r.length;
    }
    return;
  }
  const auto& m = g.maps[d];
  for (int64_t j = 0; j < g.outer[d]; ++j)
    gather_rec(src, g, d + 1, off + std::max<int64_t>(m[j], 0), zero || m[j] < 0, dst);
}

// What a slice, pad or transposition reads: the gathered shape, each dimension's offset map, and the
// label of the output (a strided slice drops or adds dimensions of size 1).
struct GatherSpec {
  // Both shapes must hold the same count of values, since gather() fills the buffer by the first
  // and then only relabels it with the second.
  Shape shape;
  std::vector<std::vector<int64_t>> maps;
  Shape out_shape;
};

// Shapes are fixed for a graph, so a kernel builds its gather plan once and reuses it while its input's
// shape and its index operands stay the same.
struct CachedGather {
  bool valid = false;
  DType dtype = DType::f32;
  Shape in_shape;
  std::vector<Tensor> operands;
  Shape shape, out_shape;
  GatherPlan plan;

  bool matches(Inputs in) const {
    if (!valid || in[0]->dtype != dtype || in[0]->shape != in_shape || in.size() != operands.size() + 1)
      return false;
    // Operand values are compared as well as shapes, because they decide what is read. The shape
    // test comes first so that the comparison of values covers equal lengths.
    for (size_t k = 1; k < in.size(); ++k) {
      const Tensor& o = operands[k - 1];
      if (in[k]->dtype != DType::i32 || in[k]->shape != o.shape ||
          !std::equal(o.i.begin(), o.i.end(), in[k]->ints().begin()))
        return false;
    }
    return true;
  }
  void store(Inputs in, GatherSpec spec) {
    // Stays false until everything is stored, so a store that stops halfway cannot be matched
    // later.
    valid = false;
    operands.clear();
    for (size_t k = 1; k < in.size(); ++k) {
      if (in[k]->dtype != DType::i32) return;  // not reusable: planned anew at every run
      // Operands are kept as owned tensors, because the views passed to one run need not outlive
      // it.
      operands.push_back(Tensor::copy_of(*in[k]));
    }
    dtype = in[0]->dtype;
    in_shape = in[0]->shape;
    shape = std::move(spec.shape);
    out_shape = std::move(spec.out_shape);
    // Empty and 0-D outputs get a blank plan; gather() handles both before it would read the plan.
    plan = shape_size(shape) > 0 && !shape.empty() ? plan_gather(shape, spec.maps) : GatherPlan{};
    valid = true;
  }
};

// Fills a buffer of the gathered shape according to the cached plan, for either dtype. The final
// label is put on after the copy, since the plan has one dimension per entry of the gathered shape
// and not of the output shape.
TensorView gather(const TensorView& in, const CachedGather& c, Arena& arena) {
  NewTensor out = new_tensor(arena, in.dtype, c.shape);
  auto run = [&](const auto* src, auto* dst) {
    if (out.view.size() == 0) return;
    // A 0-D output is a plain copy of the input's one value.
    if (out.view.shape.empty()) {
      dst[0] = src[0];
      return;
    }
    gather_rec(src, c.plan, 0, c.plan.base, c.plan.all_zero, dst);
  };
  if (in.dtype == DType::f32)
    run(in.f, out.f);
  else
    run(in.i, out.i);
  out.view.shape = c.out_shape;
  return out.view;
}

// Builds a kernel around a function that turns the inputs into a GatherSpec. That function, with
// its checks, runs only when the cache does not match. The cache is behind a shared pointer so
// that the const call operator can update it; copies of the kernel therefore share one cache, and
// must not run at the same time.
template <typename SpecFn>
Kernel gather_kernel(const NodeDef& node, size_t inputs, SpecFn spec) {
  return [node, inputs, spec, cache = std::make_shared<CachedGather>()](
             Inputs in, Arena& arena) -> GraphResult<TensorView> {
    ZV_TRY(expect_inputs(node, in, inputs));
    if (!cache->matches(in)) {
      ZV_TRY_ASSIGN(GatherSpec g, spec(in));
      cache->store(in, std::move(g));
      if (!cache->valid) return Err{std::string("opérande d'indices non entier")};
    }
    return gather(*in[0], *cache, arena);
  };
}

// Relabelling shares the input's buffer: the arena keeps it alive as long as the new label is read.
TensorView with_shape(const TensorView& in, Shape shape) {
  TensorView out = in;
  out.shape = std::move(shape);
  return out;
}

// Accepts axes from -rank to rank - 1 and answers the non-negative form: -1 with rank 3 gives 2.
// The error shows the axis as it was given.
GraphResult<int64_t> axis_in(int64_t axis, int64_t rank, const std::string& what) {
  const int64_t a = axis < 0 ? axis + rank : axis;
  if (a < 0 || a >= rank) return Err{what + " hors limites: " + std::to_string(axis)};
  return a;
}

// Resolves a requested shape against the input's size, with at most one -1 standing for the
// dimension to deduce. For an input of [2,3,4], the request [6,-1] has known = 6 and becomes
// [6,4].
GraphResult<Shape> reshape_shape(const TensorView& x, const TensorView& shape_t) {
  ZV_TRY_ASSIGN(auto dims, int_values(shape_t, "la forme"));
  int64_t known = 1;
  int unknown = -1;
  for (size_t k = 0; k < dims.size(); ++k) {
    if (dims[k] == -1) {
      if (unknown >= 0) return Err{std::string("forme avec deux dimensions inconnues")};
      unknown = static_cast<int>(k);
    } else if (dims[k] < 0) {
      return Err{"dimension négative dans la forme " + shape_text(dims)};
    } else {
      known *= dims[k];
    }
  }
  if (unknown >= 0) {
    // A known product of 0 would leave the unknown dimension undetermined and divide by zero
    // below.
    if (known == 0 || x.size() % known != 0)
      return Err{"forme " + shape_text(dims) + " incompatible avec " + shape_text(x.shape)};
    dims[unknown] = x.size() / known;
  }
  if (shape_size(dims) != x.size())
    return Err{"forme " + shape_text(dims) + " incompatible avec " + shape_text(x.shape)};
  return dims;
}

GraphResult<Shape> expand_shape(const TensorView& x, const TensorView& dim_t) {
  ZV_TRY_ASSIGN(auto dim, int_values(dim_t, "l'axe"));
  if (dim.size() != 1) return Err{std::string("l'axe doit être un seul entier")};
  // There is one more insertion place than there are dimensions, hence rank + 1: axis -1 on [2,3]
  // resolves to 2 and gives [2,3,1].
  ZV_TRY_ASSIGN(const int64_t a, axis_in(dim[0], x.rank() + 1, "axe"));
  Shape s = x.shape;
  s.insert(s.begin() + a, 1);
  return s;
}

// With no dimensions named, each one of size 1 is dropped: [1,3,1] becomes [3]. With 0 named, the
// same input becomes [3,1], and naming 1 is an error because that size is 3.
GraphResult<Shape> squeeze_shape(const TensorView& x, const std::vector<int64_t>& dims) {
  std::vector<bool> drop(x.shape.size(), false);
  if (dims.empty()) {
    for (size_t d = 0; d < x.shape.size(); ++d) drop[d] = x.shape[d] == 1;
  }
  for (int64_t d : dims) {
    ZV_TRY_ASSIGN(const int64_t a, axis_in(d, x.rank(), "axe"));
    if (x.shape[a] != 1) return Err{"dimension " + std::to_string(d) + " de taille différente de 1"};
    drop[a] = true;
  }
  Shape s;
  for (size_t d = 0; d < x.shape.size(); ++d)
    if (!drop[d]) s.push_back(x.shape[d]);
  return s;
}

// Output dimension k walks input dimension perm[k], using that dimension's stride. For [2,3] with
// perm [1,0] the input strides are [3,1] and the maps are [0,1,2] and [0,3], so output index [2,1]
// reads offset 2 + 3 = 5.
GraphResult<GatherSpec> transpose(const TensorView& x, const TensorView& perm_t) {
  ZV_TRY_ASSIGN(auto perm, int_values(perm_t, "la permutation"));
  if (static_cast<int>(perm.size()) != x.rank()) return Err{std::string("permutation de mauvaise longueur")};
  std::vector<bool> seen(perm.size(), false);
  const auto in_strides = strides_of(x.shape);
  Shape out_shape(perm.size());
  std::vector<std::vector<int64_t>> maps(perm.size());
  for (size_t k = 0; k < perm.size(); ++k) {
    // Negative entries are refused here, unlike axes elsewhere, and so are repeated ones; with the
    // length check this makes perm a true permutation.
    if (perm[k] < 0 || perm[k] >= x.rank() || seen[perm[k]]) return Err{std::string("permutation invalide")};
    seen[perm[k]] = true;
    out_shape[k] = x.shape[perm[k]];
    maps[k].resize(out_shape[k]);
    for (int64_t j = 0; j < out_shape[k]; ++j) maps[k][j] = j * in_strides[perm[k]];
  }
  return GatherSpec{out_shape, std::move(maps), out_shape};
}

GraphResult<std::vector<std::pair<int64_t, int64_t>>> read_paddings(const TensorView& x,
                                                                    const TensorView& p) {
  if (p.dtype != DType::i32 || p.rank() != 2 || p.shape[0] != x.rank() || p.shape[1] != 2)
    return Err{"marges de forme " + shape_text(p.shape) + " pour une entrée de rang " +
               std::to_string(x.rank())};
  std::vector<std::pair<int64_t, int64_t>> pads(x.rank());
  for (int d = 0; d < x.rank(); ++d) {
    // Row d of the operand holds the padding before and after dimension d.
    pads[d] = {p.i[2 * d], p.i[2 * d + 1]};
    if (pads[d].first < 0 || pads[d].second < 0) return Err{std::string("marge négative")};
  }
  return pads;
}

enum class PadMode { zeros, reflect, symmetric };

// Builds one offset map per dimension, covering the padding before, the input's own positions and
// the padding after. Zero padding is marked by -1, which the gather turns into zeros; the mirror
// modes point back into the input.
GraphResult<GatherSpec> pad(const TensorView& x, const TensorView& paddings, PadMode mode) {
  ZV_TRY_ASSIGN(auto pads, read_paddings(x, paddings));
  const auto in_strides = strides_of(x.shape);
  Shape out_shape(x.shape.size());
  std::vector<std::vector<int64_t>> maps(x.shape.size());
  for (int d = 0; d < x.rank(); ++d) {
    const int64_t n = x.shape[d], lo = pads[d].first, hi = pads[d].second;
    // Reflection mirrors around the edge sample (needs pad < n); the symmetric form repeats it (pad <= n).
    const int64_t limit = mode == PadMode::reflect ? n - 1 : n;
    if (mode != PadMode::zeros && (lo > limit || hi > limit))
      return Err{"marge miroir " + std::to_string(std::max(lo, hi)) + " trop grande pour " +
                 std::to_string(n)};
    out_shape[d] = n + lo + hi;
    maps[d].resize(out_shape[d]);
    for (int64_t j = 0; j < out_shape[d]; ++j) {
      int64_t s = j - lo;
      if (s < 0 || s >= n) {
        if (mode == PadMode::zeros) {
          maps[d][j] = -1;
          continue;
        }
        const int64_t shift = mode == PadMode::reflect ? 0 : 1;
        // With n = 4, reflection sends position -2 to 2 and position 4 to 2. The symmetric form
        // sends -1 to 0 and 4 to 3, repeating the edge. The limit above keeps the result between 0
        // and n - 1.
        s = s < 0 ? -s - shift : 2 * (n - 1) - s + shift;
      }
      maps[d][j] = s * in_strides[d];
    }
  }
  return GatherSpec{out_shape, std::move(maps), out_shape};
}

// Bit k of each mask applies to entry k of the begin, end and stride operands, not to input
// dimension k: the two differ once a new axis has been inserted.
struct SliceMasks {
  int64_t begin = 0, end = 0, ellipsis = 0, new_axis = 0, shrink = 0;
};

// Translates the slice entries into offset maps, tracking two shapes: gather_shape has one entry
// per input dimension, while out_shape leaves out shrunk dimensions and includes new axes of size
// 1. Neither difference changes the count of values.
GraphResult<GatherSpec> strided_slice(const TensorView& x, const TensorView& b_t, const TensorView& e_t,
                                      const TensorView& s_t, const SliceMasks& m) {
  ZV_TRY_ASSIGN(auto begin, int_values(b_t, "le début"));
  ZV_TRY_ASSIGN(auto end, int_values(e_t, "la fin"));
  ZV_TRY_ASSIGN(auto stride, int_values(s_t, "le pas"));
  if (begin.size() != end.size() || begin.size() != stride.size())
    return Err{std::string("début, fin et pas de longueurs différentes")};
  if (m.ellipsis != 0) return Err{std::string("tranche avec ellipse non prise en charge")};
  const auto in_strides = strides_of(x.shape);
  Shape out_shape;
  Shape gather_shape;  // one entry per input dimension kept or shrunk
  std::vector<std::vector<int64_t>> maps;
  int d = 0;  // input dimension
  auto full_dim = [&](int dim) {
    out_shape.push_back(x.shape[dim]);
    gather_shape.push_back(x.shape[dim]);
    std::vector<int64_t> map(x.shape[dim]);
    for (int64_t j = 0; j < x.shape[dim]; ++j) map[j] = j * in_strides[dim];
    maps.push_back(std::move(map));
  };
  for (size_t k = 0; k < begin.size(); ++k) {
    const int64_t bit = int64_t(1) << k;
    // A new axis uses up no input dimension, so d stays in place and no map is added.
    if (m.new_axis & bit) {
      out_shape.push_back(1);
      continue;
    }
    if (d >= x.rank()) return Err{std::string("tranche de rang supérieur à l'entrée")};
    const int64_t n = x.shape[d];
    // A shrunk dimension keeps the single index in begin; its end and stride are not looked at.
    // The index must be in range, whereas the bounds of an ordinary slice are clamped.
    if (m.shrink & bit) {
      const int64_t at = begin[k] < 0 ? begin[k] + n : begin[k];
      if (at < 0 || at >= n) return Err{"indice " + std::to_string(begin[k]) + " hors limites"};
      gather_shape.push_back(1);
      maps.push_back({at * in_strides[d]});
      ++d;
      continue;
    }
    const int64_t s = stride[k];
    if (s == 0) return Err{std::string("pas nul")};
    int64_t lo, hi;
    // Negative bounds count from the end, then are clamped. Going forward the limits are 0 and n;
    // going backward they are -1 and n - 1, where -1 is the position before the first value, so
    // that a backward slice can include index 0.
    if (s > 0) {
      lo = (m.begin & bit) ? 0 : (begin[k] < 0 ? begin[k] + n : begin[k]);
      hi = (m.end & bit) ? n : (end[k] < 0 ? end[k] + n : end[k]);
      lo = std::clamp<int64_t>(lo, 0, n);
      hi = std::clamp<int64_t>(hi, 0, n);
    } else {
      lo = (m.begin & bit) ? n - 1 : (begin[k] < 0 ? begin[k] + n : begin[k]);
      hi = (m.end & bit) ? -1 : (end[k] < 0 ? end[k] + n : end[k]);
      lo = std::clamp<int64_t>(lo, -1, n - 1);
      hi = std::clamp<int64_t>(hi, -1, n - 1);
    }
    const int64_t span = s > 0 ? hi - lo : lo - hi;
    const int64_t step = s > 0 ? s : -s;
    // Rounds up, so that a last partial step still gives its first value. From 1 to 8 by 3 the
    // span is 7 and the count 3 (1, 4, 7); with n = 5, from 4 back past the start by -2, the span
    // is 5 and the count 3 (4, 2, 0).
    const int64_t count = span <= 0 ? 0 : (span + step - 1) / step;
    out_shape.push_back(count);
    gather_shape.push_back(count);
    std::vector<int64_t> map(count);
    for (int64_t j = 0; j < count; ++j) map[j] = (lo + j * s) * in_strides[d];
    maps.push_back(std::move(map));
    ++d;
  }
  // Dimensions after the last entry are taken whole.
  for (; d < x.rank(); ++d) full_dim(d);
  // Happens for a 0-D input: one dimension of size 1 lets the gather copy its single value, while
  // out_shape keeps its own label.
  if (gather_shape.empty()) {
    gather_shape.push_back(1);
    maps.push_back({0});
  }
  return GatherSpec{std::move(gather_shape), std::move(maps), std::move(out_shape)};
}

// Writes one value of each part in turn: two parts a and b give a0, b0, a1, b1. Having N as a
// template parameter fixes the inner loop's length at compile time.
template <size_t N, typename T>
void interleave(const T* const* src, int64_t outer, T* dst) {
  for (int64_t o = 0; o < outer; ++o)
    for (size_t k = 0; k < N; ++k) *dst++ = src[k][o];
}

// Stacks (Pack, a new axis) or joins (ConcatV2, an existing axis) tensors of one dtype.
GraphResult<TensorView> join(Inputs parts, int64_t axis, bool stack, Arena& arena) {
  if (parts.empty()) return Err{std::string("aucune entrée")};
  const TensorView& first = *parts[0];
  const int64_t rank = first.rank() + (stack ? 1 : 0);
  ZV_TRY_ASSIGN(const int64_t a, axis_in(axis, rank, "axe"));
  Shape out_shape = first.shape;
  // The 0 holds the place of the new axis until the total replaces it below.
  if (stack) out_shape.insert(out_shape.begin() + a, 0);
  int64_t total = 0;
  for (const TensorView* p : parts) {
    if (p->dtype != first.dtype || p->rank() != first.rank())
      return Err{std::string("entrées de types ou de rangs différents")};
    // All dimensions must agree when stacking; when joining, the joined axis may differ from part
    // to part.
    for (int d = 0; d < first.rank(); ++d)
      if ((stack || d != a) && p->shape[d] != first.shape[d])
        return Err{"formes incompatibles " + shape_text(first.shape) + " et " + shape_text(p->shape)};
    total += stack ? 1 : p->shape[a];
  }
  out_shape[a] = total;
  // The product of the dimensions before the axis. Joining [2,3] and [2,5] along axis 1 has outer
  // = 2 and chunks of 3 and 5, so each output row of 8 takes 3 values from the first part and 5
  // from the second.
  int64_t outer = 1;
  for (int64_t d = 0; d < a; ++d) outer *= out_shape[d];
  NewTensor out = new_tensor(arena, first.dtype, std::move(out_shape));
  // Each part gives a chunk of its values per outer index.
  std::vector<int64_t> chunks;
  bool single = true;
  for (const TensorView* p : parts) {
    // With outer at 0 the output is empty, and the test avoids dividing by it.
    chunks.push_back(outer == 0 ? 0 : p->size() / outer);
    single = single && chunks.back() == 1;
  }
  // One body serves both dtypes: the member pointer selects which values to read from each part,
  // and dst gives their type.
  auto run = [&](auto member, auto* dst) {
    using T = std::remove_const_t<std::remove_pointer_t<decltype(dst)>>;
    std::vector<const T*> src;
    for (const TensorView* p : parts) src.push_back((*p).*member);
    if (single) {
      // Joining along the innermost axis, one value of each part at a time: interleaving, unrolled for
      // the part counts the model stacks.
      switch (src.size()) {
        case 2:
          return interleave<2>(src.data(), outer, dst);
        case 4:
          return interleave<4>(src.data(), outer, dst);
        case 8:
          return interleave<8>(src.data(), outer, dst);
        default:
          for (int64_t o = 0; o < outer; ++o)
            for (const T* from : src) *dst++ = from[o];
          return;
      }
    }
    for (int64_t o = 0; o < outer; ++o)
      for (size_t k = 0; k < src.size(); ++k) {
        std::copy_n(src[k] + o * chunks[k], chunks[k], dst);
        dst += chunks[k];
      }
  };
  if (first.dtype == DType::f32)
    run(&TensorView::f, out.f);
  else
    run(&TensorView::i, out.i);
  return out.view;
}

}  // namespace

// These names must stay in step with view_shape, which answers an error for any other op.
bool is_view_op(std::string_view op) {
  return op == "Identity" || op == "Reshape" || op == "ExpandDims" || op == "Squeeze";
}

GraphResult<Shape> view_shape(const NodeDef& node, Inputs in) {
  if (node.op == "Identity") {
    ZV_TRY(expect_inputs(node, in, 1));
    return in[0]->shape;
  }
  if (node.op == "Squeeze") {
    ZV_TRY(expect_inputs(node, in, 1));
    // A missing squeeze_dims attribute becomes an empty list, which squeeze_shape takes as
    // dropping each dimension of size 1.
    return squeeze_shape(*in[0], node.attr_ints("squeeze_dims").value_or({}));
  }
  ZV_TRY(expect_inputs(node, in, 2));
  if (node.op == "Reshape") return reshape_shape(*in[0], *in[1]);
  if (node.op == "ExpandDims") return expand_shape(*in[0], *in[1]);
  return Err{"opération sans vue: " + node.op};
}

// Picks the kernel for a data-movement op. Attributes that set the behavior are read here, once,
// while operands that arrive as tensors are read at run time. An op from another family gets an
// empty kernel.
GraphResult<Kernel> make_shape_kernel(const NodeDef& node, std::span<const Tensor* const>) {
  const std::string& op = node.op;
  if (is_view_op(op))
    return Kernel{[node](Inputs in, Arena&) -> GraphResult<TensorView> {
      ZV_TRY_ASSIGN(Shape shape, view_shape(node, in));
      return with_shape(*in[0], std::move(shape));
    }};
  if (op == "Shape")
    return Kernel{[node](Inputs in, Arena& arena) -> GraphResult<TensorView> {
      ZV_TRY(expect_inputs(node, in, 1));
      // The result is a vector with one int32 per input dimension, the form that int_values
      // accepts, so it can serve as another op's shape operand.
      NewTensor out = new_tensor(arena, DType::i32, {in[0]->rank()});
      std::copy(in[0]->shape.begin(), in[0]->shape.end(), out.i);
      return out.view;
    }};
  if (op == "Transpose") return gather_kernel(node, 2, [](Inputs in) { return transpose(*in[0], *in[1]); });
  if (op == "Pad")
    return gather_kernel(node, 2, [](Inputs in) { return pad(*in[0], *in[1], PadMode::zeros); });
  if (op == "MirrorPad") {
    // The mode is settled while the kernel is built, so a missing or unknown one is reported then
    // and not at the first run.
    ZV_TRY_ASSIGN(const std::string mode_name, node.attr_string("mode"));
    PadMode mode;
    if (mode_name == "REFLECT")
      mode = PadMode::reflect;
    else if (mode_name == "SYMMETRIC")
      mode = PadMode::symmetric;
    else
      return Err{"mode de marge inconnu: " + mode_name};
    return gather_kernel(node, 2, [mode](Inputs in) { return pad(*in[0], *in[1], mode); });
  }
  if (op == "StridedSlice") {
    // The initializers follow the field order of SliceMasks, and a missing mask counts as 0, with
    // no bit set.
    SliceMasks m{node.attr_int_or("begin_mask", 0), node.attr_int_or("end_mask", 0),
                 node.attr_int_or("ellipsis_mask", 0), node.attr_int_or("new_axis_mask", 0),
                 node.attr_int_or("shrink_axis_mask", 0)};
    return gather_kernel(node, 4,
                         [m](Inputs in) { return strided_slice(*in[0], *in[1], *in[2], *in[3], m); });
  }
  // The axis is an attribute here, and each input is a part to stack; join() refuses an empty
  // list.
  if (op == "Pack") {
    const int64_t axis = node.attr_int_or("axis", 0);
    return Kernel{
        [axis](Inputs in, Arena& arena) -> GraphResult<TensorView> { return join(in, axis, true, arena); }};
  }
  if (op == "ConcatV2")
    return Kernel{[](Inputs in, Arena& arena) -> GraphResult<TensorView> {
      // The last input is the axis and the others are the parts, so at least two inputs are
      // needed.
      if (in.size() < 2) return Err{std::string("ConcatV2 sans axe")};
      ZV_TRY_ASSIGN(auto axis, int_values(*in.back(), "l'axe"));
      if (axis.size() != 1) return Err{std::string("l'axe doit être un seul entier")};
      return join(in.first(in.size() - 1), axis[0], false, arena);
    }};
  return Kernel{};
}

}  // namespace zv::transcribe
