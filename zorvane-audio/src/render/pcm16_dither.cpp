// The block encoder of dithered 16-bit samples. A sample-by-sample loop is bound by the generator: each
// xorshift32 step needs the one before (six dependent operations, two steps per sample). The generator is
// linear over GF(2), so the state 2 x kRun steps ahead is a fixed bit matrix times the state; a block is
// cut into kLanes runs of kRun samples whose starting states that jump gives, and the runs advance side by
// side in vector lanes. Every value is computed with the same single-precision operations in the same
// order as pcm16_dither_sample, so the bits do not change. Without AVX2, and for the samples after the last
// whole block, sample by sample.
#include "zorvane-audio/src/render/pcm16_dither.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include "zorvane-dsp/src/lib/avx2_transpose.h"
#define ZV_DITHER_AVX2 1
#endif

namespace zv::audio {
namespace {

#if ZV_DITHER_AVX2

constexpr std::size_t kGroups = 2;
constexpr std::size_t kLanes = 8 * kGroups;
constexpr std::size_t kRun = 128;  // samples per lane and block
constexpr std::size_t kBlock = kLanes * kRun;

// The jump of 2 x kRun steps as four tables, one per byte of the state: the matrix times the state is the
// exclusive or of the matrix times each byte.
struct Jump {
  uint32_t byte[4][256];
};

constexpr Jump make_jump() {
  uint32_t column[32] = {};
  for (int b = 0; b < 32; ++b) {
    uint32_t s = uint32_t{1} << b;
    for (std::size_t i = 0; i < 2 * kRun; ++i) s = xorshift32(s);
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

constexpr Jump kJump = make_jump();

uint32_t jump(uint32_t s) noexcept {
  return kJump.byte[0][s & 0xFFu] ^ kJump.byte[1][(s >> 8) & 0xFFu] ^ kJump.byte[2][(s >> 16) & 0xFFu] ^
         kJump.byte[3][s >> 24];
}

typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef float f32x8 __attribute__((vector_size(32)));
typedef int16_t i16x8 __attribute__((vector_size(16)));

// The lanes are GCC vectors (the same type as __m256), so the arithmetic reads as the scalar form; helpers
// take them by reference, as a 32-byte vector passed by value changes the calling convention without AVX.
__attribute__((target("avx2"), always_inline)) inline void step(u32x8& s) noexcept {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
}

// u x 2^-32 - 0.5 with u first rounded to the nearest float: both 16-bit halves convert exactly and
// their sum is rounded once, as a direct unsigned conversion rounds.
__attribute__((target("avx2"), always_inline)) inline void centred(const u32x8& u, f32x8& out) noexcept {
  const f32x8 hi = __builtin_convertvector((i32x8)(u >> 16), f32x8);
  const f32x8 lo = __builtin_convertvector((i32x8)(u & 0xFFFFu), f32x8);
  out = (hi * 65536.0f + lo) * 0x1p-32f - 0.5f;
}

// Eight consecutive samples: x x 32767 plus their dither d, rounded half away from zero and clamped; NaN
// as 0. The rounding is truncation and a step where the exact remainder reaches a half: std::round.
__attribute__((target("avx2"), always_inline)) inline void encode8(const float* x, const f32x8& d,
                                                                   uint8_t* dst) noexcept {
  f32x8 xv;
  std::memcpy(&xv, x, sizeof xv);
  const i32x8 number = xv == xv;
  f32x8 c = xv < 1.0f ? xv : 1.0f;  // NaN goes to 1 here and to 0 below
  c = c > -1.0f ? c : -1.0f;
  c = number ? c : 0.0f;
  const f32x8 y = d + c * 32767.0f;
  i32x8 r = __builtin_convertvector(y, i32x8);  // toward zero; |y| <= 32768, no overflow
  const f32x8 rest = y - __builtin_convertvector(r, f32x8);
  r -= rest >= 0.5f;  // a true comparison is -1
  r += rest <= -0.5f;
  r = r > 32767 ? 32767 : r;  // y >= -32768: only the top can pass
  r &= number;
  const i16x8 v = __builtin_convertvector(r, i16x8);
  std::memcpy(dst, &v, sizeof v);  // x86-64 is little-endian, as the file is
}

// One block of kBlock samples from state s0; answers the state after them. Lanes go in groups of eight,
// one vector each, so that several generator chains are in flight; eight steps of a group, turned so that
// each vector holds eight consecutive samples of one lane, are encoded at once.
__attribute__((target("avx2"), always_inline)) inline uint32_t encode_block(const float* x, uint32_t s0,
                                                                            uint8_t* dst) noexcept {
  uint32_t starts[kLanes];
  starts[0] = s0;
  for (std::size_t j = 1; j < kLanes; ++j) starts[j] = jump(starts[j - 1]);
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

// Whole blocks (no FMA: the target is AVX2 alone, and contraction is off).
__attribute__((target("avx2"))) void encode_blocks(const float* x, std::size_t blocks, uint32_t& dither,
                                                   uint8_t* dst) noexcept {
  uint32_t s = dither;
  for (std::size_t b = 0; b < blocks; ++b) s = encode_block(x + b * kBlock, s, dst + 2 * b * kBlock);
  dither = s;
}

bool have_avx2() noexcept {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

void pcm16_dither_encode(std::span<const float> samples, uint32_t& dither, uint8_t* dst) noexcept {
  std::size_t done = 0;
#if ZV_DITHER_AVX2
  if (have_avx2()) {
    const std::size_t blocks = samples.size() / kBlock;
    encode_blocks(samples.data(), blocks, dither, dst);
    done = blocks * kBlock;
  }
#endif
  uint32_t s = dither;
  for (std::size_t i = done; i < samples.size(); ++i) {
    const auto u = static_cast<uint16_t>(pcm16_dither_sample(samples[i], s));
    dst[2 * i] = static_cast<uint8_t>(u);
    dst[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  dither = s;
}

}  // namespace zv::audio
