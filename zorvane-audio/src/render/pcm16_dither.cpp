// The block encoder of dithered 16-bit samples. A sample-by-sample loop is bound by the generator: each
// xorshift32 step needs the one before (six dependent operations, two steps per sample). The generator is
// linear over GF(2), so the state 2 x run steps ahead is a fixed bit matrix times the state; a block is
// cut into runs whose starting states that jump gives, and the runs advance side by side in vector lanes,
// in two vectors so that two generator chains are in flight. Every value is computed with the same
// single-precision roundings in the same order as pcm16_dither_sample, so the bits do not change (a fused
// multiply-add appears only where its product is exact). AVX-512 where the processor has it, else AVX2
// with FMA; without either, and for the samples after the last whole block, sample by sample.
#include "zorvane-audio/src/render/pcm16_dither.h"

#include <bit>
#include <climits>
#include <cstring>

#include "zorvane-audio/src/render/pcm16_dither_paths.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "zorvane-dsp/src/lib/avx2_transpose.h"
#include "zorvane-dsp/src/lib/cpu_features.h"
#define ZV_DITHER_X86 1
#endif

namespace zv::audio {
namespace {

constexpr std::size_t kBlock = 2048;  // samples per block, on both paths

#if ZV_DITHER_X86

// The jump of 2 x run steps as four tables, one per byte of the state: the matrix times the state is the
// exclusive or of the matrix times each byte.
struct Jump {
  uint32_t byte[4][256];
};

constexpr Jump make_jump(std::size_t run) {
  uint32_t column[32] = {};
  for (int b = 0; b < 32; ++b) {
    uint32_t s = uint32_t{1} << b;
    for (std::size_t i = 0; i < 2 * run; ++i) s = xorshift32(s);
    column[b] = s;
  }
  Jump j{};
  for (int k = 0; k < 4; ++k) {
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t x = 0;
      for (int bit = 0; bit < 8; ++bit)
        if ((v >> bit) & 1u) x ^= column[8 * k + bit];
      j.byte[k][v] = x;
    }
  }
  return j;
}

uint32_t jump(const Jump& j, uint32_t s) noexcept {
  return j.byte[0][s & 0xFFu] ^ j.byte[1][(s >> 8) & 0xFFu] ^ j.byte[2][(s >> 16) & 0xFFu] ^
         j.byte[3][s >> 24];
}

// The starting states of `lanes` runs of `run` samples from s0.
void run_starts(const Jump& j, uint32_t s0, uint32_t* starts, std::size_t lanes) noexcept {
  starts[0] = s0;
  for (std::size_t k = 1; k < lanes; ++k) starts[k] = jump(j, starts[k - 1]);
}

constexpr float kHalfBelow = 0x1.fffffep-2f;  // pcm16_round's addend

// ---- AVX2: two vectors of 8 lanes, runs of 128 samples.

namespace avx2 {

constexpr std::size_t kLanes = 16;
constexpr std::size_t kRun = kBlock / kLanes;
constexpr Jump kJump = make_jump(kRun);

typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef float f32x8 __attribute__((vector_size(32)));

// The lanes are GCC vectors (the same type as __m256), so the arithmetic reads as the scalar form; helpers
// take them by reference, as a 32-byte vector passed by value changes the calling convention without AVX.
__attribute__((target("avx2,fma"), always_inline)) inline void step(u32x8& s) noexcept {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
}

// u x 2^-32 - 0.5 with u first rounded to the nearest float: both 16-bit halves convert exactly and
// hi x 2^16 + lo is rounded once, as a direct unsigned conversion rounds; the scaling is exact.
__attribute__((target("avx2,fma"), always_inline)) inline void centred(const u32x8& u, f32x8& out) noexcept {
  const f32x8 hi = __builtin_convertvector((i32x8)(u >> 16), f32x8);
  const f32x8 lo = __builtin_convertvector((i32x8)(u & 0xFFFFu), f32x8);
  const __m256 f = _mm256_fmadd_ps((__m256)hi, _mm256_set1_ps(65536.0f), (__m256)lo);
  out = (f32x8)_mm256_fmadd_ps(f, _mm256_set1_ps(0x1p-32f), _mm256_set1_ps(-0.5f));
}

// Eight consecutive samples: x x 32767 plus their dither d, rounded as pcm16_round does and saturated to
// 16 bits; NaN as 0.
__attribute__((target("avx2,fma"), always_inline)) inline void encode8(const float* x, const f32x8& d,
                                                                       uint8_t* dst) noexcept {
  f32x8 xv;
  std::memcpy(&xv, x, sizeof xv);
  const i32x8 number = xv == xv;
  f32x8 c = xv < 1.0f ? xv : 1.0f;  // NaN goes to 1 here and to 0 below
  c = c > -1.0f ? c : -1.0f;
  const f32x8 y = d + c * 32767.0f;
  const f32x8 half = (f32x8)(((i32x8)y & INT32_MIN) | std::bit_cast<int32_t>(kHalfBelow));
  i32x8 r = __builtin_convertvector(y + half, i32x8);  // toward zero; |y| <= 32768, no overflow
  r &= number;
  const __m128i lo = _mm256_castsi256_si128((__m256i)r);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_packs_epi32(lo, _mm256_extracti128_si256((__m256i)r, 1)));
}

// One block from state s0; answers the state after it. Eight steps of a group, turned so that each vector
// holds eight consecutive samples of one lane, are encoded at once.
__attribute__((target("avx2,fma"))) uint32_t encode_block(const float* x, uint32_t s0,
                                                          uint8_t* dst) noexcept {
  constexpr std::size_t kGroups = kLanes / 8;
  uint32_t starts[kLanes];
  run_starts(kJump, s0, starts, kLanes);
  u32x8 s[kGroups];
  std::memcpy(s, starts, sizeof s);
  for (std::size_t t = 0; t < kRun; t += 8) {
    f32x8 v[kGroups][8];
    for (int r = 0; r < 8; ++r) {
      for (std::size_t g = 0; g < kGroups; ++g) {
        step(s[g]);
        f32x8 d1;
        centred(s[g], d1);
        step(s[g]);
        f32x8 d2;
        centred(s[g], d2);
        v[g][r] = d2 + d1;
      }
    }
    for (std::size_t g = 0; g < kGroups; ++g) {
      dsp::transpose8_avx2(reinterpret_cast<__m256*>(v[g]));
      for (std::size_t j = 0; j < 8; ++j) {
        const std::size_t at = (8 * g + j) * kRun + t;
        encode8(x + at, v[g][j], dst + 2 * at);
      }
    }
  }
  return s[kGroups - 1][7];
}

}  // namespace avx2

// ---- AVX-512: two vectors of 16 lanes, runs of 64 samples.

// GCC 12's AVX-512 intrinsics start from an "undefined" vector that its own warning takes for an
// uninitialised read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
namespace avx512 {

constexpr std::size_t kLanes = 32;
constexpr std::size_t kRun = kBlock / kLanes;
constexpr Jump kJump = make_jump(kRun);

#define ZV_AVX512 __attribute__((target("avx512f"), always_inline)) inline

ZV_AVX512 __m512i step(__m512i s) noexcept {
  s = _mm512_xor_si512(s, _mm512_slli_epi32(s, 13));
  s = _mm512_xor_si512(s, _mm512_srli_epi32(s, 17));
  return _mm512_xor_si512(s, _mm512_slli_epi32(s, 5));
}

// The unsigned conversion rounds to the nearest float as the scalar one does; the scaling is exact.
ZV_AVX512 __m512 centred(__m512i u) noexcept {
  return _mm512_fmadd_ps(_mm512_cvtepu32_ps(u), _mm512_set1_ps(0x1p-32f), _mm512_set1_ps(-0.5f));
}

// In place: row k becomes the vector of lane k of every row.
ZV_AVX512 void transpose16(__m512* v) noexcept {
  __m512 t[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_ps(v[i], v[i + 1]);
    t[i + 1] = _mm512_unpackhi_ps(v[i], v[i + 1]);
  }
  // Each 128-bit lane of u[4q + m] holds element m of that lane of rows 4q .. 4q + 3.
  __m512 u[16];
  for (int q = 0; q < 4; ++q) {
    const __m512 *a = t + 4 * q, *b = t + 4 * q + 2;
    u[4 * q + 0] = _mm512_shuffle_ps(a[0], b[0], 0x44);
    u[4 * q + 1] = _mm512_shuffle_ps(a[0], b[0], 0xEE);
    u[4 * q + 2] = _mm512_shuffle_ps(a[1], b[1], 0x44);
    u[4 * q + 3] = _mm512_shuffle_ps(a[1], b[1], 0xEE);
  }
  // Row 4j + m gathers 128-bit lane j of u[m], u[4 + m], u[8 + m], u[12 + m].
  for (int m = 0; m < 4; ++m) {
    const __m512 even01 = _mm512_shuffle_f32x4(u[m], u[4 + m], 0x88);  // lanes 0, 2 of each
    const __m512 odd01 = _mm512_shuffle_f32x4(u[m], u[4 + m], 0xDD);   // lanes 1, 3 of each
    const __m512 even23 = _mm512_shuffle_f32x4(u[8 + m], u[12 + m], 0x88);
    const __m512 odd23 = _mm512_shuffle_f32x4(u[8 + m], u[12 + m], 0xDD);
    v[m] = _mm512_shuffle_f32x4(even01, even23, 0x88);
    v[8 + m] = _mm512_shuffle_f32x4(even01, even23, 0xDD);
    v[4 + m] = _mm512_shuffle_f32x4(odd01, odd23, 0x88);
    v[12 + m] = _mm512_shuffle_f32x4(odd01, odd23, 0xDD);
  }
}

// Sixteen consecutive samples, as avx2::encode8 does eight.
ZV_AVX512 void encode16(const float* x, __m512 d, uint8_t* dst) noexcept {
  const __m512 xv = _mm512_loadu_ps(x);
  const __mmask16 number = _mm512_cmp_ps_mask(xv, xv, _CMP_ORD_Q);
  const __m512 c = _mm512_max_ps(_mm512_min_ps(xv, _mm512_set1_ps(1.0f)), _mm512_set1_ps(-1.0f));
  const __m512 y = _mm512_add_ps(d, _mm512_mul_ps(c, _mm512_set1_ps(32767.0f)));
  // (y & sign) | kHalfBelow
  const __m512i half = _mm512_ternarylogic_epi32(_mm512_castps_si512(y), _mm512_set1_epi32(INT32_MIN),
                                                 _mm512_set1_epi32(std::bit_cast<int32_t>(kHalfBelow)), 0xEA);
  const __m512i r = _mm512_maskz_cvttps_epi32(number, _mm512_add_ps(y, _mm512_castsi512_ps(half)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm512_cvtsepi32_epi16(r));
}

__attribute__((target("avx512f"))) uint32_t encode_block(const float* x, uint32_t s0, uint8_t* dst) noexcept {
  constexpr std::size_t kGroups = kLanes / 16;
  alignas(64) uint32_t starts[kLanes];
  run_starts(kJump, s0, starts, kLanes);
  __m512i s[kGroups];
  for (std::size_t g = 0; g < kGroups; ++g) s[g] = _mm512_load_si512(starts + 16 * g);
  for (std::size_t t = 0; t < kRun; t += 16) {
    __m512 v[kGroups][16];
    for (int r = 0; r < 16; ++r) {
      for (std::size_t g = 0; g < kGroups; ++g) {
        s[g] = step(s[g]);
        const __m512 d1 = centred(s[g]);
        s[g] = step(s[g]);
        v[g][r] = _mm512_add_ps(centred(s[g]), d1);
      }
    }
    for (std::size_t g = 0; g < kGroups; ++g) {
      transpose16(v[g]);
      for (std::size_t j = 0; j < 16; ++j) {
        const std::size_t at = (16 * g + j) * kRun + t;
        encode16(x + at, v[g][j], dst + 2 * at);
      }
    }
  }
  alignas(64) uint32_t ends[16];
  _mm512_store_si512(ends, s[kGroups - 1]);
  return ends[15];
}

#undef ZV_AVX512

}  // namespace avx512
#pragma GCC diagnostic pop

bool have(Pcm16DitherPath path) noexcept {
  switch (path) {
    case Pcm16DitherPath::Scalar:
      return true;
    case Pcm16DitherPath::Avx2:
      return dsp::cpu_has_avx2_fma();
    case Pcm16DitherPath::Avx512:
      return dsp::cpu_has_avx512f();
  }
  return false;
}

#else

bool have(Pcm16DitherPath path) noexcept {
  return path == Pcm16DitherPath::Scalar;
}

#endif

void encode(Pcm16DitherPath path, std::span<const float> samples, uint32_t& dither, uint8_t* dst) noexcept {
  uint32_t s = dither;
  std::size_t done = 0;
#if ZV_DITHER_X86
  if (path != Pcm16DitherPath::Scalar) {
    const std::size_t blocks = samples.size() / kBlock;
    for (std::size_t b = 0; b < blocks; ++b) {
      const float* x = samples.data() + b * kBlock;
      uint8_t* out = dst + 2 * b * kBlock;
      s = path == Pcm16DitherPath::Avx512 ? avx512::encode_block(x, s, out) : avx2::encode_block(x, s, out);
    }
    done = blocks * kBlock;
  }
#endif
  for (std::size_t i = done; i < samples.size(); ++i) {
    const auto u = static_cast<uint16_t>(pcm16_dither_sample(samples[i], s));
    dst[2 * i] = static_cast<uint8_t>(u);
    dst[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  dither = s;
}

}  // namespace

bool pcm16_dither_encode_on(Pcm16DitherPath path, std::span<const float> samples, uint32_t& dither,
                            uint8_t* dst) noexcept {
  if (!have(path)) return false;
  encode(path, samples, dither, dst);
  return true;
}

void pcm16_dither_encode(std::span<const float> samples, uint32_t& dither, uint8_t* dst) noexcept {
  const Pcm16DitherPath best = have(Pcm16DitherPath::Avx512) ? Pcm16DitherPath::Avx512
                               : have(Pcm16DitherPath::Avx2) ? Pcm16DitherPath::Avx2
                                                             : Pcm16DitherPath::Scalar;
  encode(best, samples, dither, dst);
}

}  // namespace zv::audio
