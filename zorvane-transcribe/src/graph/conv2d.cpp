// Direct convolution kernels. Two layouts cover the model's layers:
// - wide (more than 8 output channels): vectors span output channels; each input value is broadcast;
// - narrow (8 or fewer): vectors span output positions along a row, read from planar copies of the
//   input split by column phase, so that strided convolutions still load contiguous values.
// Both sum each output in filter order with one fused multiply-add per tap, so the vector width never
// changes a bit: AVX-512 or AVX2 and FMA where the processor has them, and the portable path the same
// arithmetic with std::fma.
#include "zorvane-transcribe/src/graph/conv2d.h"

#include "zorvane-dsp/src/lib/cpu_features.h"
#include "zorvane-transcribe/src/graph/kernels.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zv::transcribe {
namespace {

// Declared in increasing order of what the processor must support. The value also fixes the lane
// count, the packed filter and the block sizes, so run() picks it once and uses it for the whole
// call.
enum class Isa { portable, avx2, avx512 };

// The dispatch switch has cases for up to this many vectors, with 6 as its default, so raising the
// limit needs new cases there as well.
constexpr int kMaxWideVectors = 6;    // output-channel vectors per pass of the wide kernel
// The largest block is 8 vectors of 16 lanes, which AVX-512 uses for one or two channels: 8 × 16 =
// 128. A larger value in narrow_rows() needs a larger constant here, because the accumulator array
// in run() is sized from it.
constexpr int kMaxNarrowBlock = 128;  // output positions per call of the narrow kernel
constexpr int kMaxLanes = 16;

// Every distance counts floats, not bytes. cop is the number of output channels per tap in the
// packed filter, padding included, and so the distance between the weights of neighbouring input
// channels, even when a pass computes only some of the channels.
struct WideArgs {
  int64_t row_stride = 0;  // floats from one input row to the next
  int64_t col_step = 0;    // floats from one output column's input to the next (stride × channels)
  int64_t ci = 0, kh = 0, kw = 0, cop = 0;
};

// acc_out[r][v * 8 + l]: output r of the block, channel v * 8 + l of the pass.
template <int V, int R>
void wide_portable(const WideArgs& a, const float* in, const float* w, float* acc_out) {
  // Summed in a local array and copied out at the end, so acc_out is written once and needs no
  // clearing by the caller.
  float acc[R][V * 8] = {};
  for (int64_t y = 0; y < a.kh; ++y)
    for (int64_t x = 0; x < a.kw; ++x) {
      const float* px = in + y * a.row_stride + x * a.ci;
      // w already points at the first channel of the pass. Stepping by the full a.cop, not by V *
      // 8, lands on the same channels of the next tap.
      const float* wt = w + (y * a.kw + x) * a.ci * a.cop;
      for (int64_t c = 0; c < a.ci; ++c)
        for (int r = 0; r < R; ++r) {
          // The same input value feeds every channel of output r. Neighbouring outputs of the
          // block read the same filter tap col_step floats apart.
          const float xv = px[r * a.col_step + c];
          for (int l = 0; l < V * 8; ++l) acc[r][l] = std::fma(xv, wt[c * a.cop + l], acc[r][l]);
        }
    }
  for (int r = 0; r < R; ++r)
    for (int l = 0; l < V * 8; ++l) acc_out[r * V * 8 + l] = acc[r][l];
}

// planes holds the padded input with columns regrouped: plane column q of phase ph is padded input
// column q * sw + ph. hp counts padded rows and wq the floats in a plane row, overrun margin
// included.
struct NarrowArgs {
  const float* planes = nullptr;  // [ci][sw][hp][wq]
  const float* w = nullptr;       // [kh][kw][ci][co]
  int64_t sw = 1, hp = 0, wq = 0, ci = 0, kh = 0, kw = 0, co = 0;
};

// acc_out[j][p]: channel o0 + j at output column ox + p, for CB channels and RB × 8 columns.
template <int CB, int RB>
void narrow_portable(const NarrowArgs& a, int64_t row0, int64_t ox, int64_t o0, float* acc_out) {
  float acc[CB][RB * 8] = {};
  for (int64_t y = 0; y < a.kh; ++y)
    for (int64_t x = 0; x < a.kw; ++x) {
      // Output column ox reads padded column ox * sw + x, which is plane column ox + x / sw of
      // phase x % sw. With sw = 2 and x = 3 that is phase 1, column ox + 1, meaning padded column
      // 2 * ox + 3. Neighbouring outputs are therefore neighbouring floats.
      const int64_t phase = x % a.sw, shift = x / a.sw;
      for (int64_t c = 0; c < a.ci; ++c) {
        const float* src = a.planes + ((c * a.sw + phase) * a.hp + row0 + y) * a.wq + ox + shift;
        const float* wt = a.w + ((y * a.kw + x) * a.ci + c) * a.co + o0;
        for (int j = 0; j < CB; ++j)
          for (int p = 0; p < RB * 8; ++p) acc[j][p] = std::fma(src[p], wt[j], acc[j][p]);
      }
    }
  for (int j = 0; j < CB; ++j)
    for (int p = 0; p < RB * 8; ++p) acc_out[j * RB * 8 + p] = acc[j][p];
}

#if defined(__x86_64__)
// V and R are template parameters so that the loops over them have constant bounds and can be
// unrolled completely, leaving each accumulator free to stay in a register.
template <int V, int R>
__attribute__((target("avx2,fma"))) void wide_avx2(const WideArgs& a, const float* in, const float* w,
                                                   float* acc_out) {
  __m256 acc[R][V];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) acc[r][v] = _mm256_setzero_ps();
  for (int64_t y = 0; y < a.kh; ++y)
    for (int64_t x = 0; x < a.kw; ++x) {
      const float* px = in + y * a.row_stride + x * a.ci;
      const float* wt = w + (y * a.kw + x) * a.ci * a.cop;
      for (int64_t c = 0; c < a.ci; ++c) {
        __m256 wv[V];
#pragma GCC unroll 16
        // The weights of one input channel are loaded once and shared by all R outputs. Whole
        // vectors are read, which stays inside the tap because the packed filter is padded to a
        // multiple of 8 channels.
        for (int v = 0; v < V; ++v) wv[v] = _mm256_loadu_ps(wt + c * a.cop + 8 * v);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
          const __m256 xv = _mm256_broadcast_ss(px + r * a.col_step + c);
#pragma GCC unroll 16
          for (int v = 0; v < V; ++v) acc[r][v] = _mm256_fmadd_ps(xv, wv[v], acc[r][v]);
        }
      }
    }
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) _mm256_storeu_ps(acc_out + (r * V + v) * 8, acc[r][v]);
}

template <int CB, int RB>
__attribute__((target("avx2,fma"))) void narrow_avx2(const NarrowArgs& a, int64_t row0, int64_t ox,
                                                     int64_t o0, float* acc_out) {
  // The roles are swapped compared with the wide kernel: a vector holds neighbouring output
  // columns of one channel, so the input is loaded and the weight is broadcast.
  __m256 acc[CB][RB];
#pragma GCC unroll 16
  for (int j = 0; j < CB; ++j)
#pragma GCC unroll 16
    for (int r = 0; r < RB; ++r) acc[j][r] = _mm256_setzero_ps();
  for (int64_t y = 0; y < a.kh; ++y)
    for (int64_t x = 0; x < a.kw; ++x) {
      const int64_t phase = x % a.sw, shift = x / a.sw;
      for (int64_t c = 0; c < a.ci; ++c) {
        const float* src = a.planes + ((c * a.sw + phase) * a.hp + row0 + y) * a.wq + ox + shift;
        const float* wt = a.w + ((y * a.kw + x) * a.ci + c) * a.co + o0;
        __m256 xv[RB];
#pragma GCC unroll 16
        // These loads may run past the last output column of the row. The margin in wq keeps them
        // inside the plane, and the surplus sums are dropped when run() stores the block.
        for (int r = 0; r < RB; ++r) xv[r] = _mm256_loadu_ps(src + 8 * r);
#pragma GCC unroll 16
        for (int j = 0; j < CB; ++j) {
          const __m256 wv = _mm256_broadcast_ss(wt + j);
#pragma GCC unroll 16
          for (int r = 0; r < RB; ++r) acc[j][r] = _mm256_fmadd_ps(xv[r], wv, acc[j][r]);
        }
      }
    }
#pragma GCC unroll 16
  for (int j = 0; j < CB; ++j)
#pragma GCC unroll 16
    for (int r = 0; r < RB; ++r) _mm256_storeu_ps(acc_out + (j * RB + r) * 8, acc[j][r]);
}
// The AVX-512 kernels repeat the AVX2 ones with wider registers. Each instruction set's kernels carry
// their own target attribute instead of sharing one template built with -mavx512f: code compiled for
// AVX-512 in a shared template or header could be picked by the linker for processors without it.
template <int V, int R>
__attribute__((target("avx512f"))) void wide_avx512(const WideArgs& a, const float* in, const float* w,
                                                    float* acc_out) {
  __m512 acc[R][V];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) acc[r][v] = _mm512_setzero_ps();
  for (int64_t y = 0; y < a.kh; ++y)
    for (int64_t x = 0; x < a.kw; ++x) {
      const float* px = in + y * a.row_stride + x * a.ci;
      const float* wt = w + (y * a.kw + x) * a.ci * a.cop;
      for (int64_t c = 0; c < a.ci; ++c) {
        __m512 wv[V];
#pragma GCC unroll 16
        // Steps of 16 channels require the filter packed to a multiple of 16; with the 8-lane
        // packing the last load could reach into the weights of the next input channel.
        for (int v = 0; v < V; ++v) wv[v] = _mm512_loadu_ps(wt + c * a.cop + 16 * v);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
          const __m512 xv = _mm512_set1_ps(px[r * a.col_step + c]);
#pragma GCC unroll 16
          for (int v = 0; v < V; ++v) acc[r][v] = _mm512_fmadd_ps(xv, wv[v], acc[r][v]);
        }
      }
    }
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) _mm512_storeu_ps(acc_out + (r * V + v) * 16, acc[r][v]);
}

template <int CB, int RB>
__attribute__((target("avx512f"))) void narrow_avx512(const NarrowArgs& a, int64_t row0, int64_t ox,
                                                      int64_t o0, float* acc_out) {
  __m512 acc[CB][RB];
#pragma GCC unroll 16
  for (int j = 0; j < CB; ++j)
#pragma GCC unroll 16
    for (int r = 0; r < RB; ++r) acc[j][r] = _mm512_setzero_ps();
  for (int64_t y = 0; y < a.kh; ++y)
    for (int64_t x = 0; x < a.kw; ++x) {
      const int64_t phase = x % a.sw, shift = x / a.sw;
      for (int64_t c = 0; c < a.ci; ++c) {
        const float* src = a.planes + ((c * a.sw + phase) * a.hp + row0 + y) * a.wq + ox + shift;
        const float* wt = a.w + ((y * a.kw + x) * a.ci + c) * a.co + o0;
        __m512 xv[RB];
#pragma GCC unroll 16
        // One call covers RB × 16 output columns, twice the AVX2 count for the same RB, so callers
        // must derive the block from lanes() as well as narrow_rows().
        for (int r = 0; r < RB; ++r) xv[r] = _mm512_loadu_ps(src + 16 * r);
#pragma GCC unroll 16
        for (int j = 0; j < CB; ++j) {
          const __m512 wv = _mm512_set1_ps(wt[j]);
#pragma GCC unroll 16
          for (int r = 0; r < RB; ++r) acc[j][r] = _mm512_fmadd_ps(xv[r], wv, acc[j][r]);
        }
      }
    }
#pragma GCC unroll 16
  for (int j = 0; j < CB; ++j)
#pragma GCC unroll 16
    for (int r = 0; r < RB; ++r) _mm512_storeu_ps(acc_out + (j * RB + r) * 16, acc[j][r]);
}
#endif

using WideFn = void (*)(const WideArgs&, const float*, const float*, float*);
using NarrowFn = void (*)(const NarrowArgs&, int64_t, int64_t, int64_t, float*);

// Lanes of one vector, and the most outputs (wide) or position vectors (narrow) one call sums: as many
// independent accumulators as the registers hold beside the operands (16 registers for AVX2, 32 for
// AVX-512). A row's last call takes what remains, so no call computes outputs that are thrown away.
int lanes(Isa isa) {
  // The portable path reports 8 because its kernels work on V * 8 and RB * 8 floats, which lets it
  // share the filter packing and block sizes of AVX2.
  return isa == Isa::avx512 ? 16 : 8;
}
constexpr int wide_rows(Isa isa, int v) {
  // Rows times vectors stays at 24 accumulators or fewer: 12 × 2, 8 × 3, 6 × 4, 4 × 5 and 4 × 6.
  // With six weight vectors and one broadcast input, the last case takes 31 of the 32 registers.
  // The function is constexpr because its result is also a template argument.
  if (isa == Isa::avx512) return v <= 2 ? 12 : v == 3 ? 8 : v == 4 ? 6 : 4;
  return 12 / v;
}
constexpr int narrow_rows(Isa isa, int cb) {
  // For four channels this gives 5 vectors, or 20 accumulators; for three channels 6 vectors, or
  // 18. On the other paths four channels get 12 / 4 = 3 vectors.
  if (isa == Isa::avx512) return cb <= 2 ? 8 : cb == 3 ? 6 : 5;
  return cb <= 2 ? 6 : 12 / cb;
}

template <Isa I, int V, int R>
WideFn wide_fn() {
#if defined(__x86_64__)
  // The vector kernels are named only inside the x86-64 guard; on other processors every Isa value
  // resolves to the portable kernel.
  if constexpr (I == Isa::avx512) return &wide_avx512<V, R>;
  if constexpr (I == Isa::avx2) return &wide_avx2<V, R>;
#endif
  return &wide_portable<V, R>;
}
template <Isa I, int V, int R>
WideFn wide_pick(int r) {
  // Turns the run-time count into a template argument by counting R down from the largest block
  // until it equals r. A count of 0 or one above the maximum yields nullptr, which run() calls
  // without a check, so its counts must stay between 1 and wide_rows().
  if constexpr (R == 0)
    return nullptr;
  else
    return r == R ? wide_fn<I, V, R>() : wide_pick<I, V, R - 1>(r);
}
template <Isa I>
WideFn wide_for_isa(int v, int r) {
  // Each case starts the search at its own maximum, so only block shapes that wide_rows() permits
  // are instantiated. default stands for 6.
  switch (v) {
    case 1:
      return wide_pick<I, 1, wide_rows(I, 1)>(r);
    case 2:
      return wide_pick<I, 2, wide_rows(I, 2)>(r);
    case 3:
      return wide_pick<I, 3, wide_rows(I, 3)>(r);
    case 4:
      return wide_pick<I, 4, wide_rows(I, 4)>(r);
    case 5:
      return wide_pick<I, 5, wide_rows(I, 5)>(r);
    default:
      return wide_pick<I, 6, wide_rows(I, 6)>(r);
  }
}
WideFn wide_for(Isa isa, int v, int r) {
  if (isa == Isa::avx512) return wide_for_isa<Isa::avx512>(v, r);
  if (isa == Isa::avx2) return wide_for_isa<Isa::avx2>(v, r);
  return wide_for_isa<Isa::portable>(v, r);
}

template <Isa I, int CB, int RB>
NarrowFn narrow_fn() {
#if defined(__x86_64__)
  if constexpr (I == Isa::avx512) return &narrow_avx512<CB, RB>;
  if constexpr (I == Isa::avx2) return &narrow_avx2<CB, RB>;
#endif
  return &narrow_portable<CB, RB>;
}
template <Isa I, int CB, int RB>
NarrowFn narrow_pick(int rb) {
  // Works like wide_pick(): rb must lie between 1 and narrow_rows(), or the result is nullptr.
  if constexpr (RB == 0)
    return nullptr;
  else
    return rb == RB ? narrow_fn<I, CB, RB>() : narrow_pick<I, CB, RB - 1>(rb);
}
template <Isa I>
NarrowFn narrow_for_isa(int cb, int rb) {
  // default stands for 4, the most channels run() puts in one group.
  switch (cb) {
    case 1:
      return narrow_pick<I, 1, narrow_rows(I, 1)>(rb);
    case 2:
      return narrow_pick<I, 2, narrow_rows(I, 2)>(rb);
    case 3:
      return narrow_pick<I, 3, narrow_rows(I, 3)>(rb);
    default:
      return narrow_pick<I, 4, narrow_rows(I, 4)>(rb);
  }
}
NarrowFn narrow_for(Isa isa, int cb, int rb) {
  if (isa == Isa::avx512) return narrow_for_isa<Isa::avx512>(cb, rb);
  if (isa == Isa::avx2) return narrow_for_isa<Isa::avx2>(cb, rb);
  return narrow_for_isa<Isa::portable>(cb, rb);
}

}  // namespace

namespace {

// The AVX2 kernels also fuse their multiply-adds.
Isa isa_for(ConvPath path) {
  // AVX2 with FMA is the minimum for any vector path: without it even a request for the best path
  // gets the portable kernels, and AVX-512 is not considered.
  if (path == ConvPath::portable || !dsp::cpu_has_avx2_fma()) return Isa::portable;
  return path == ConvPath::best && dsp::cpu_has_avx512f() ? Isa::avx512 : Isa::avx2;
}

}  // namespace

bool Conv2D::vector_path_available() {
  return dsp::cpu_has_avx2_fma();
}

// Checks the filter and bias once and prepares the packed filters, so run() has only the input
// left to check. The filter layout is [height, width, input channels, output channels].
GraphResult<Conv2D> Conv2D::make(const Tensor& filter, int64_t stride_h, int64_t stride_w, bool same,
                                 const Tensor* bias, bool relu) {
  if (filter.dtype != DType::f32 || filter.rank() != 4)
    return Err{"filtre de forme " + shape_text(filter.shape) + " au lieu de [h, l, entrées, sorties]"};
  for (int64_t d : filter.shape)
    if (d <= 0) return Err{"filtre vide " + shape_text(filter.shape)};
  // Both strides are divisors in run().
  if (stride_h <= 0 || stride_w <= 0) return Err{std::string("pas de convolution non positif")};
  Conv2D c;
  c.kh_ = filter.shape[0];
  c.kw_ = filter.shape[1];
  c.ci_ = filter.shape[2];
  c.co_ = filter.shape[3];
  c.sh_ = stride_h;
  c.sw_ = stride_w;
  c.same_ = same;
  c.relu_ = relu;
  c.filter_ = filter.f;
  // The zeros keep bias_ at co_ entries in every case; has_bias_, not the values, decides whether
  // anything is added.
  c.bias_.assign(c.co_, 0.0f);
  if (bias) {
    // Only the element count is compared, so a bias of any rank passes if it has one value per
    // output channel.
    if (bias->dtype != DType::f32 || bias->size() != c.co_)
      return Err{"biais de forme " + shape_text(bias->shape) + " pour " + std::to_string(c.co_) + " sorties"};
    c.bias_ = bias->f;
    c.has_bias_ = true;
  }
  const int64_t taps = c.kh_ * c.kw_ * c.ci_;
  // Copies the filter with each tap's output channels padded by zeros to a multiple of the lane
  // count: 20 channels become 24 for 8 lanes and 32 for 16. Whole vectors can then be loaded for
  // the last channels without touching the next tap.
  auto pack = [&](int64_t lanes, int64_t& padded, std::vector<float>& packed) {
    padded = (c.co_ + lanes - 1) / lanes * lanes;
    packed.assign(taps * padded, 0.0f);
    for (int64_t t = 0; t < taps; ++t)
      std::copy_n(c.filter_.begin() + t * c.co_, c.co_, packed.begin() + t * padded);
  };
  // Both packings are made because the path is chosen at each run. Narrow layers need neither,
  // since their kernels broadcast single weights from filter_.
  if (c.co_ > 8) {
    pack(8, c.co_padded_, c.packed_);
    pack(16, c.co_padded16_, c.packed16_);
  }
  return c;
}

GraphResult<TensorView> Conv2D::run(const TensorView& x, Arena& arena, ConvPath path) const {
  if (x.dtype != DType::f32 || x.rank() != 4 || x.shape[3] != ci_)
    return Err{"entrée de convolution de forme " + shape_text(x.shape) + " pour " + std::to_string(ci_) +
               " canaux"};
  const int64_t n = x.shape[0], h = x.shape[1], w = x.shape[2];
  int64_t ho, wo, top = 0, left = 0;
  // The output is the input size divided by the stride, rounded up, and an odd amount of padding
  // puts the extra row or column at the end. With h = 10, kh = 3 and a stride of 2, ho = 5, the
  // padding is 4 * 2 + 3 - 10 = 1 and top = 0.
  if (same_) {
    ho = (h + sh_ - 1) / sh_;
    wo = (w + sw_ - 1) / sw_;
    top = std::max<int64_t>((ho - 1) * sh_ + kh_ - h, 0) / 2;
    left = std::max<int64_t>((wo - 1) * sw_ + kw_ - w, 0) / 2;
  } else {
    // Must come before the division, which truncates toward zero: h = 2, kh = 3 and a stride of 2
    // would give -1 / 2 + 1 = 1, an output row the input cannot supply.
    if (h < kh_ || w < kw_) return Err{"entrée " + shape_text(x.shape) + " plus petite que le filtre"};
    ho = (h - kh_) / sh_ + 1;
    wo = (w - kw_) / sw_ + 1;
  }
  NewTensor out = new_tensor(arena, DType::f32, {n, ho, wo, co_});
  // Leaves before the sizes below are computed, since (ho - 1) * sh_ + kh_ has no meaning without
  // output rows.
  if (out.view.size() == 0) return out.view;
  const Isa isa = isa_for(path);
  const int width = lanes(isa);
  const int64_t hp = (ho - 1) * sh_ + kh_;  // padded input rows the outputs read
  if (co_ > 8) {
    const int64_t wp = (wo - 1) * sw_ + kw_;
    WideArgs a;
    a.ci = ci_;
    a.kh = kh_;
    a.kw = kw_;
    // cop, the packed pointer and width must all follow the same isa, so that cop is a whole
    // number of vectors.
    a.cop = isa == Isa::avx512 ? co_padded16_ : co_padded_;
    const float* packed = isa == Isa::avx512 ? packed16_.data() : packed_.data();
    a.col_step = sw_ * ci_;
    // The input can be read in place when no zeros are needed on any side. A zero top and left are
    // not enough: in the example above hp = 11 exceeds h = 10, so the bottom row has to come from
    // a padded copy.
    const bool direct = top == 0 && left == 0 && hp <= h && wp <= w;
    a.row_stride = direct ? w * ci_ : wp * ci_;
    alignas(64) float acc[12 * kMaxWideVectors * kMaxLanes];
    // One padded image serves the whole batch and is rewritten for each b. The arena hands it out
    // uninitialised, so every float of it has to be written below.
    float* pad_buf = direct ? nullptr : arena.floats(hp * wp * ci_);
    for (int64_t b = 0; b < n; ++b) {
      const float* base = x.f + b * h * w * ci_;
      if (!direct) {
        // The input inside its zero border: only the border is cleared, the rest is copied over.
        const int64_t from = std::min(left, wp), to = std::clamp<int64_t>(left + w, from, wp);
        // Padded columns [from, to) hold input. With w = 5, kw = 3 and a stride of 1, wp = 7 and
        // left = 1, so columns 1 to 5 are copied and columns 0 and 6 cleared.
        for (int64_t r = 0; r < hp; ++r) {
          float* row = pad_buf + r * wp * ci_;
          const int64_t y = r - top;
          if (y < 0 || y >= h) {
            std::fill_n(row, wp * ci_, 0.0f);
            continue;
          }
          std::fill_n(row, from * ci_, 0.0f);
          if (to > from)
            std::copy_n(x.f + ((b * h + y) * w + (from - left)) * ci_, (to - from) * ci_, row + from * ci_);
          std::fill_n(row + to * ci_, (wp - to) * ci_, 0.0f);
        }
        base = pad_buf;
      }
      float* ob = out.f + b * ho * wo * co_;
      const int64_t vectors = a.cop / width;
      // Each pass computes one slice of the channels for the whole image. With 100 channels and 8
      // lanes, cop = 104 makes 13 vectors, taken as 6, 6 and 1, in blocks of up to 2, 2 and 12
      // output columns.
      for (int64_t v0 = 0; v0 < vectors; v0 += kMaxWideVectors) {
        const int v = static_cast<int>(std::min<int64_t>(kMaxWideVectors, vectors - v0));
        const int rows = wide_rows(isa, v);
        const int64_t pass = v * width;  // channels of this pass
        // Leaves the padding channels out of the output. In the last of those passes v0 = 12, so
        // only 100 - 96 = 4 of the 8 sums are stored; storing all would overwrite the next pixel.
        const int64_t lanes_used = std::min<int64_t>(pass, co_ - v0 * width);
        for (int64_t oy = 0; oy < ho; ++oy) {
          for (int64_t ox = 0; ox < wo;) {
            const int count = static_cast<int>(std::min<int64_t>(rows, wo - ox));
            const float* in = base + oy * sh_ * a.row_stride + ox * a.col_step;
            wide_for(isa, v, count)(a, in, packed + v0 * width, acc);
            for (int r = 0; r < count; ++r) {
              // Output channels are interleaved, so each pass fills its own slice of every pixel
              // and leaves the other slices alone.
              float* dst = ob + ((oy * wo) + ox + r) * co_ + v0 * width;
              const float* sum = acc + r * pass;
              const float* bias = bias_.data() + v0 * width;
              if (has_bias_)
                for (int64_t l = 0; l < lanes_used; ++l) dst[l] = sum[l] + bias[l];
              else
                std::copy_n(sum, lanes_used, dst);
              // The comparison also turns NaN and -0 into +0, because neither is greater than
              // zero.
              if (relu_)
                for (int64_t l = 0; l < lanes_used; ++l) dst[l] = dst[l] > 0.0f ? dst[l] : 0.0f;
            }
            ox += count;
          }
        }
      }
    }
    return out.view;
  }

  // Narrow: planar copies, one per input channel and column phase, wide enough for whole blocks.
  NarrowArgs a;
  a.sw = sw_;
  a.hp = hp;
  a.ci = ci_;
  a.kh = kh_;
  a.kw = kw_;
  a.co = co_;
  a.w = filter_.data();
  // A row's last call reads less than one vector past the row, plus the filter's reach.
  a.wq = wo + kMaxLanes + (kw_ - 1) / sw_ + 1;
  float* planes = arena.floats(ci_ * sw_ * hp * a.wq);
  alignas(64) float acc[kMaxNarrowBlock * 4];
  // Columns q of phase ph that hold input values: [q_lo[ph], q_end[ph]); the rest of a row is border,
  // read by the filter's reach and by the last block's overrun, so it is cleared.
  std::vector<int64_t> q_lo(sw_), q_end(sw_);
  for (int64_t ph = 0; ph < sw_; ++ph) {
    // The remainder is taken twice because % keeps the sign of a negative left operand. With left
    // = 1, w = 5 and sw_ = 2 the input fills padded columns 1 to 5: phase 0 gets columns 2 and 4,
    // so q runs over [1, 3), and phase 1 gets 1, 3 and 5, so [0, 3).
    const int64_t first = left + ((ph - left % sw_) % sw_ + sw_) % sw_;  // first column of phase ph
    const int64_t last = left + w - 1 - ((left + w - 1 - ph) % sw_ + sw_) % sw_;
    q_lo[ph] = std::min(first / sw_, a.wq);
    // An input narrower than the stride may have no column of some phase. With w = 1, left = 0 and
    // sw_ = 2, phase 1 has first = 1 and last = -1, which becomes an empty range.
    q_end[ph] = first > last ? q_lo[ph] : std::clamp(last / sw_ + 1, q_lo[ph], a.wq);
  }
  const int64_t plane_stride = sw_ * hp * a.wq;
  for (int64_t b = 0; b < n; ++b) {
    // Clears only what the copy below leaves unwritten: whole rows above and below the input, and
    // both ends of the other rows.
    for (int64_t c = 0; c < ci_; ++c)
      for (int64_t ph = 0; ph < sw_; ++ph)
        for (int64_t r = 0; r < hp; ++r) {
          float* row = planes + c * plane_stride + (ph * hp + r) * a.wq;
          const int64_t y = r - top;
          if (y < 0 || y >= h) {
            std::fill_n(row, a.wq, 0.0f);
            continue;
          }
          std::fill_n(row, q_lo[ph], 0.0f);
          std::fill_n(row + q_end[ph], a.wq - q_end[ph], 0.0f);
        }
    // Row by row, plane by plane: contiguous writes, reads from one input row that stays in cache.
    for (int64_t r = 0; r < hp; ++r) {
      const int64_t y = r - top;
      if (y < 0 || y >= h) continue;
      const float* src = x.f + (b * h + y) * w * ci_;
      for (int64_t c = 0; c < ci_; ++c)
        for (int64_t ph = 0; ph < sw_; ++ph) {
          if (q_end[ph] <= q_lo[ph]) continue;
          float* dst = planes + c * plane_stride + (ph * hp + r) * a.wq;
          // Converts a plane column back to an input column by removing the left border: phase 0
          // of the example starts at 1 * 2 + 0 - 1 = 1. From there each step skips sw_ whole
          // pixels and stays on channel c.
          const float* from = src + (q_lo[ph] * sw_ + ph - left) * ci_ + c;
          const int64_t step = sw_ * ci_;
          for (int64_t q = q_lo[ph]; q < q_end[ph]; ++q, from += step) dst[q] = *from;
        }
    }
    a.planes = planes;
    float* ob = out.f + b * ho * wo * co_;
    // Channels go in groups of at most 4, so 6 channels are computed as 4 and then 2, each group
    // with its own block length.
    for (int64_t o0 = 0; o0 < co_; o0 += 4) {
      const int cb = static_cast<int>(std::min<int64_t>(4, co_ - o0));
      const int64_t block = narrow_rows(isa, cb) * width;
      for (int64_t oy = 0; oy < ho; ++oy)
        for (int64_t ox = 0; ox < wo;) {
          const int64_t count = std::min<int64_t>(block, wo - ox);
          // Rounded up to whole vectors: 10 remaining columns with 8 lanes take 2 vectors, which
          // yield 16 sums per channel, of which the first 10 are stored.
          const int vectors = static_cast<int>((count + width - 1) / width);
          // The row is scaled by the stride but ox is not, since the split into phases has already
          // absorbed the column stride.
          narrow_for(isa, cb, vectors)(a, oy * sh_, ox, o0, acc);
          // The distance between channels in acc is the computed width, not count; the two differ
          // in a row's last block.
          const int64_t stride = vectors * width;
          float* dst = ob + (oy * wo + ox) * co_ + o0;
          // A bias of zero would still turn -0 into +0: it is added only when the layer has one.
          auto store = [&](auto with_bias, auto with_relu) {
            // Transposes the block: the kernel leaves one run of columns per channel, while the
            // output wants the channels of each pixel side by side.
            for (int64_t p = 0; p < count; ++p, dst += co_)
              for (int j = 0; j < cb; ++j) {
                float v = acc[j * stride + p];
                if constexpr (with_bias) v += bias_[o0 + j];
                if constexpr (with_relu) v = v > 0.0f ? v : 0.0f;
                dst[j] = v;
              }
          };
          if (has_bias_ && relu_)
            store(std::true_type{}, std::true_type{});
          else if (has_bias_)
            store(std::true_type{}, std::false_type{});
          else if (relu_)
            store(std::false_type{}, std::true_type{});
          else
            store(std::false_type{}, std::false_type{});
          ox += count;
        }
    }
  }
  return out.view;
}

// An op of another kind gives an empty Kernel, not an error; an Err means a convolution that
// cannot be run as described. Null entries in consts are inputs that are not constant, accepted
// only for the image at index 0.
GraphResult<Kernel> make_conv_kernel(const NodeDef& node, std::span<const Tensor* const> consts) {
  const bool fused = node.op == "_FusedConv2D";
  if (node.op != "Conv2D" && !fused) return Kernel{};
  const size_t inputs = fused ? 3 : 2;
  if (consts.size() != inputs)
    return Err{node.op + " attend " + std::to_string(inputs) + " entrées, " + std::to_string(consts.size()) +
               " reçues"};
  if (!consts[1] || (fused && !consts[2])) return Err{std::string("filtre ou biais non constant")};
  // A missing attribute counts as NHWC, the only layout whose indexing the kernels implement.
  if (node.attr_string("data_format").value_or("NHWC") != "NHWC")
    return Err{std::string("disposition de données autre que NHWC")};
  // The kernels read adjacent input columns and rows for adjacent taps, so any spacing other than
  // 1 would give wrong sums.
  for (int64_t d : node.attr_ints("dilations").value_or({1, 1, 1, 1}))
    if (d != 1) return Err{std::string("dilatation non prise en charge")};
  ZV_TRY_ASSIGN(const auto strides, node.attr_ints("strides"));
  // The order is batch, height, width, channels. Only the middle two reach make(), which rejects
  // values that are not positive.
  if (strides.size() != 4 || strides[0] != 1 || strides[3] != 1)
    return Err{std::string("pas de convolution invalide")};
  ZV_TRY_ASSIGN(const std::string padding, node.attr_string("padding"));
  if (padding != "SAME" && padding != "VALID")
    return Err{"marge de convolution non prise en charge: " + padding};
  bool relu = false;
  if (fused) {
    const auto ops = node.attr_strings("fused_ops");
    // Accepts exactly BiasAdd, or BiasAdd followed by Relu, since those are the only steps run()
    // can apply after the sum. The single extra argument is the bias, which matches the three
    // inputs required above.
    if (ops.empty() || ops[0] != "BiasAdd" || ops.size() > 2 || (ops.size() == 2 && ops[1] != "Relu") ||
        node.attr_int_or("num_args", 1) != 1)
      return Err{std::string("fusion de convolution non prise en charge")};
    relu = ops.size() == 2;
  }
  ZV_TRY_ASSIGN(Conv2D conv, Conv2D::make(*consts[1], strides[1], strides[2], padding == "SAME",
                                          fused ? consts[2] : nullptr, relu));
  // The node is captured by value because the kernel may be called after this function returns. Of
  // the inputs only in[0] is read at run time; the filter and bias were already taken by make().
  return Kernel{[node, inputs, conv = std::move(conv)](Inputs in, Arena& arena) -> GraphResult<TensorView> {
    ZV_TRY(expect_inputs(node, in, inputs));
    return conv.run(*in[0], arena);
  }};
}

}  // namespace zv::transcribe
