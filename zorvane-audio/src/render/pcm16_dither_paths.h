// The block encoder's instruction-set paths, so that tests can hold each one to the sample formula on
// a processor that has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zv::audio {

enum class Pcm16DitherPath { Scalar, Avx2, Avx512 };

// pcm16_dither_encode through one path; false, with nothing written, when this processor lacks it.
bool pcm16_dither_encode_on(Pcm16DitherPath path, std::span<const float> samples, uint32_t& dither,
                            uint8_t* dst) noexcept;

}  // namespace zv::audio
