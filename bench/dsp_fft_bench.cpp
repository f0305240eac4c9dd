// Complex FFTs on split f32 arrays against FFTW's single-precision split transform (planned with
// FFTW_MEASURE), n = 2048 .. 16384. Each iteration transforms the same input copied in fresh.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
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

void BM_Fft_Ours(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Input in = input(n);
  const zv::dsp::Fft plan = zv::dsp::fft_new(n);
  std::vector<float> re(n), im(n);
  for (auto _ : state) {
    std::copy(in.re.begin(), in.re.end(), re.begin());
    std::copy(in.im.begin(), in.im.end(), im.begin());
    zv::dsp::fft_transform(plan, re, im, zv::dsp::FftDirection::Forward);
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
  }
}

void BM_FftInPlace_Ours(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Input in = input(n);
  const zv::dsp::FftInPlaceTable table(n);
  std::vector<float> re(n), im(n);
  for (auto _ : state) {
    std::copy(in.re.begin(), in.re.end(), re.begin());
    std::copy(in.im.begin(), in.im.end(), im.begin());
    zv::dsp::fft_in_place(re, im, table);
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
  }
}

void BM_Fft_Fftw(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Input in = input(n);
  float* re = fftwf_alloc_real(n);
  float* im = fftwf_alloc_real(n);
  fftwf_iodim dim{static_cast<int>(n), 1, 1};
  // In place on split arrays, like ours; the forward sign is given by passing (re, im).
  fftwf_plan plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, re, im, re, im, FFTW_MEASURE);
  for (auto _ : state) {
    std::copy(in.re.begin(), in.re.end(), re);
    std::copy(in.im.begin(), in.im.end(), im);
    fftwf_execute_split_dft(plan, re, im, re, im);
    benchmark::DoNotOptimize(re);
    benchmark::DoNotOptimize(im);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(re);
  fftwf_free(im);
}

BENCHMARK(BM_Fft_Ours)->RangeMultiplier(2)->Range(2048, 16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftInPlace_Ours)->RangeMultiplier(2)->Range(2048, 16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fft_Fftw)->RangeMultiplier(2)->Range(2048, 16384)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
