// Which instruction sets the analysis transforms may use. The paths give the same bits; tests hold a call
// to a narrower one to compare them on a processor that has the wider ones.
#pragma once

namespace zv::dsp {

// best: AVX-512 where the processor has it, else AVX2, else portable code; avx2: at most AVX2.
enum class VectorPath { best, avx2, portable };

}  // namespace zv::dsp
