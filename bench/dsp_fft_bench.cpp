// The DSP library's FFTs against FFTW (single precision), n = 2048 .. 16384, each doing its callers' job:
// at 2048 and 4096 the repair stages transform two real channels packed as one complex signal, at 8192
// and 16384 the whole-song analysis transforms one windowed real frame. Every iteration copies the same
// input in fresh (ours works in place), into buffers of the same 64-byte alignment on both sides.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <random>
#include <vector>

#include "zorvane-dsp/src/lib/fft.h"

namespace {

struct Input {
  std::vector<float> re, im;
};

Input input(std::size_t n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  Input in{std::vector<float>(n), std::vector<float>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    in.re[i] = d(rng);
    in.im[i] = d(rng);
  }
  return in;
}

// FFTW's allocator gives every buffer, ours and FFTW's, the alignment FFTW's SIMD codelets prefer.
struct Buffer {
  explicit Buffer(std::size_t n) : p(fftwf_alloc_real(n)), n(n) {}
  ~Buffer() { fftwf_free(p); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  std::span<float> span() const { return {p, n}; }
  float* p;
  std::size_t n;
};

void BM_Fft_Ours(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Input in = input(n);
  const zv::dsp::Fft plan = zv::dsp::fft_new(n);
  Buffer re(n), im(n);
  for (auto _ : state) {
    std::copy(in.re.begin(), in.re.end(), re.p);
    std::copy(in.im.begin(), in.im.end(), im.p);
    zv::dsp::fft_transform(plan, re.span(), im.span(), zv::dsp::FftDirection::Forward);
    benchmark::DoNotOptimize(re.p);
    benchmark::DoNotOptimize(im.p);
  }
}

// Real input: the imaginary parts are zero, as the whole-song analysis gives them.
void BM_FftReal_Ours(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Input in = input(n);
  const zv::dsp::Fft plan = zv::dsp::fft_new(n);
  Buffer re(n), im(n);
  for (auto _ : state) {
    std::copy(in.re.begin(), in.re.end(), re.p);
    std::fill(im.p, im.p + n, 0.0f);
    zv::dsp::fft_transform(plan, re.span(), im.span(), zv::dsp::FftDirection::Forward);
    benchmark::DoNotOptimize(re.p);
    benchmark::DoNotOptimize(im.p);
  }
}

void BM_FftInPlace_Ours(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Input in = input(n);
  const zv::dsp::FftInPlaceTable table(n);
  Buffer re(n), im(n);
  for (auto _ : state) {
    std::copy(in.re.begin(), in.re.end(), re.p);
    std::copy(in.im.begin(), in.im.end(), im.p);
    zv::dsp::fft_in_place(re.span(), im.span(), table);
    benchmark::DoNotOptimize(re.p);
    benchmark::DoNotOptimize(im.p);
  }
}

// Reference for complex input: FFTW's interleaved complex transform, out of place (its faster form
// here), planned with FFTW_MEASURE before the timing.
void BM_Fft_Fftw(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Input in = input(n);
  fftwf_complex* x = fftwf_alloc_complex(n);
  fftwf_complex* y = fftwf_alloc_complex(n);
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), x, y, FFTW_FORWARD, FFTW_MEASURE);
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) {
      x[i][0] = in.re[i];
      x[i][1] = in.im[i];
    }
    fftwf_execute(plan);
    benchmark::DoNotOptimize(y);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(x);
  fftwf_free(y);
}

// Reference for real input: FFTW's real-to-complex transform (n reals in, n/2 + 1 bins out), out of
// place, planned with FFTW_MEASURE before the timing.
void BM_FftReal_Fftw(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Input in = input(n);
  float* x = fftwf_alloc_real(n);
  fftwf_complex* y = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), x, y, FFTW_MEASURE);
  for (auto _ : state) {
    std::copy(in.re.begin(), in.re.end(), x);
    fftwf_execute(plan);
    benchmark::DoNotOptimize(y);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(x);
  fftwf_free(y);
}

BENCHMARK(BM_Fft_Ours)->RangeMultiplier(2)->Range(2048, 16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fft_Fftw)->RangeMultiplier(2)->Range(2048, 16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftReal_Ours)->RangeMultiplier(2)->Range(2048, 16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftReal_Fftw)->RangeMultiplier(2)->Range(2048, 16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftInPlace_Ours)->RangeMultiplier(2)->Range(2048, 16384)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
