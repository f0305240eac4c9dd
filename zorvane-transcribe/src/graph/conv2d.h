// Two-dimensional convolution (NHWC input, [kh, kw, in, out] filter) with optional bias and ReLU.
// It dominates the model's cost, so the filter is repacked once and the sums run in vector registers.
// Every output is summed over the taps in filter order (row, column, input channel), one fused
// multiply-add per tap: the spectral front end amplifies rounding and needs exactly that order.
#pragma once

#include <vector>

#include "zorvane-transcribe/src/graph/arena.h"
#include "zorvane-transcribe/src/graph/node.h"
#include "zorvane-transcribe/src/graph/tensor.h"

namespace zv::transcribe {

// best: AVX-512 where the processor has it, else AVX2 and FMA, else portable; avx2: never AVX-512.
enum class ConvPath { best, avx2, portable };

class Conv2D {
 public:
  // filter: [kh, kw, in, out]; bias: [out] or null; same: TensorFlow's "SAME" padding, else "VALID".
  static GraphResult<Conv2D> make(const Tensor& filter, int64_t stride_h, int64_t stride_w, bool same,
                                  const Tensor* bias, bool relu);

  // x: [batch, height, width, in]. The output and the padded copies the convolution reads are taken
  // from the arena. The portable path gives the same bits as the vector path.
  GraphResult<TensorView> run(const TensorView& x, Arena& arena, ConvPath path = ConvPath::best) const;

  // Whether a vector path runs on this processor.
  static bool vector_path_available();

 private:
  int64_t kh_ = 0, kw_ = 0, ci_ = 0, co_ = 0, sh_ = 1, sw_ = 1;
  bool same_ = false, relu_ = false, has_bias_ = false;
  std::vector<float> filter_;  // as given: [kh][kw][ci][co]
  // Wide layers: [kh][kw][ci][co rounded up to 8 or 16 lanes], for output-channel vectors.
  std::vector<float> packed_, packed16_;
  int64_t co_padded_ = 0, co_padded16_ = 0;
  std::vector<float> bias_;  // co values, zeros without a bias
};

}  // namespace zv::transcribe
