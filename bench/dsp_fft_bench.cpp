// The DSP library's FFTs against FFTW (single precision), n = 2048 .. 16384, each doing its callers' job:
// at 2048 and 4096 the repair stages transform two real channels packed as one complex signal, at 8192
// and 16384 the whole-song analysis transforms one windowed real frame. Ours works in place on split
// arrays (real parts, imaginary parts); FFTW, planned with FFTW_PATIENT, runs both its interleaved form
// (its SIMD codelets) with the split input copied in, and its split-array form. Every iteration copies
// the same input in fresh on both sides, into buffers of the same 64-byte alignment; each reference's
// result is checked against ours once.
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

// Whether bins 0 .. bins - 1 that `got` gives agree with our forward transform of the same input (its
// imaginary parts zero when `real`) to a float rounding's worth of the spectrum's size: both sides must
// do the same job.
template <typename Bin>
bool same_spectrum(const Input& in, bool real, std::size_t bins, Bin got) {
  const std::size_t n = in.re.size();
  std::vector<float> r = in.re, i = real ? std::vector<float>(n, 0.0f) : in.im;
  zv::dsp::fft_transform(zv::dsp::fft_new(n), r, i, zv::dsp::FftDirection::Forward);
  double worst = 0, size = 0;
  for (std::size_t k = 0; k < bins; ++k) {
    const std::complex<double> want(r[k], i[k]), have = got(k);
    worst = std::max(worst, std::abs(want - have));
    size = std::max(size, std::abs(want));
  }
  return worst <= 1e-4 * size;
}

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

// The references are planned with FFTW_PATIENT before the timing; planning overwrites the arrays, so
// the input goes in afterwards, and one run is checked against ours.

// Reference for complex input: FFTW's interleaved complex transform out of place (its SIMD form),
// the split input copied in interleaved, the same amount of copying as ours.
void BM_Fft_Fftw(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Input in = input(n);
  fftwf_complex* x = fftwf_alloc_complex(n);
  fftwf_complex* y = fftwf_alloc_complex(n);
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), x, y, FFTW_FORWARD, FFTW_PATIENT);
  const auto copy_in = [&] {
    for (std::size_t i = 0; i < n; ++i) {
      x[i][0] = in.re[i];
      x[i][1] = in.im[i];
    }
  };
  copy_in();
  fftwf_execute(plan);
  if (!same_spectrum(in, false, n, [&](std::size_t k) { return std::complex<double>(y[k][0], y[k][1]); }))
    state.SkipWithError("FFTW and ours disagree");
  for (auto _ : state) {
    copy_in();
    fftwf_execute(plan);
    benchmark::DoNotOptimize(y);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(x);
  fftwf_free(y);
}

// Reference for complex input in our form: FFTW's split-array complex transform, in place.
void BM_FftSplit_Fftw(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Input in = input(n);
  Buffer re(n), im(n);
  const fftwf_iodim dim{static_cast<int>(n), 1, 1};
  fftwf_plan plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, re.p, im.p, re.p, im.p, FFTW_PATIENT);
  const auto copy_in = [&] {
    std::copy(in.re.begin(), in.re.end(), re.p);
    std::copy(in.im.begin(), in.im.end(), im.p);
  };
  copy_in();
  fftwf_execute_split_dft(plan, re.p, im.p, re.p, im.p);
  if (!same_spectrum(in, false, n, [&](std::size_t k) { return std::complex<double>(re.p[k], im.p[k]); }))
    state.SkipWithError("FFTW and ours disagree");
  for (auto _ : state) {
    copy_in();
    fftwf_execute_split_dft(plan, re.p, im.p, re.p, im.p);
    benchmark::DoNotOptimize(re.p);
    benchmark::DoNotOptimize(im.p);
  }
  fftwf_destroy_plan(plan);
}

// Reference for real input: FFTW's real-to-complex transform (n reals in, n/2 + 1 bins out), out of
// place, interleaved (`split` 0) or split into real and imaginary parts (1).
void BM_FftReal_Fftw(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool split = state.range(1) != 0;
  const Input in = input(n);
  Buffer x(n), re(n), im(n);
  fftwf_complex* y = fftwf_alloc_complex(n / 2 + 1);
  const fftwf_iodim dim{static_cast<int>(n), 1, 1};
  fftwf_plan plan = split ? fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, x.p, re.p, im.p, FFTW_PATIENT)
                          : fftwf_plan_dft_r2c_1d(static_cast<int>(n), x.p, y, FFTW_PATIENT);
  const auto run = [&] {
    std::copy(in.re.begin(), in.re.end(), x.p);
    if (split) {
      fftwf_execute_split_dft_r2c(plan, x.p, re.p, im.p);
    } else {
      fftwf_execute(plan);
    }
  };
  run();
  if (!same_spectrum(in, true, n / 2 + 1, [&](std::size_t k) {
        return split ? std::complex<double>(re.p[k], im.p[k]) : std::complex<double>(y[k][0], y[k][1]);
      }))
    state.SkipWithError("FFTW and ours disagree");
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(re.p);
    benchmark::DoNotOptimize(im.p);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(y);
}

BENCHMARK(BM_Fft_Ours)->RangeMultiplier(2)->Range(2048, 16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fft_Fftw)->RangeMultiplier(2)->Range(2048, 16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftSplit_Fftw)->RangeMultiplier(2)->Range(2048, 16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftReal_Ours)->RangeMultiplier(2)->Range(2048, 16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftReal_Fftw)
    ->ArgNames({"", "split"})
    ->ArgsProduct({{2048, 4096, 8192, 16384}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftInPlace_Ours)->RangeMultiplier(2)->Range(2048, 16384)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
