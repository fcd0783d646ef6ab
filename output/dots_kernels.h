// The vector kernels behind PackRow, each in a source file of its own so
// that each is compiled for its instruction set alone.
#pragma once

#include <cstddef>

#include "output/dots.h"

// 32 pixels a step with AVX2; call only where the processor has AVX2.
void PackRowAvx2(const unsigned char* gray, std::size_t pixels, unsigned char* out,
                 unsigned char flip);

// The bits of the last, partial byte of a row: count (< 8) pixels, the rest
// white; shared by every kernel for its tail.
inline unsigned char PackPartialByte(const unsigned char* gray, std::size_t count)
{
  unsigned char bits = 0;
  for (std::size_t x = 0; x < count; ++x)
    if (gray[x] <= kDotThreshold)
      bits |= static_cast<unsigned char>(0x80u >> x);
  return bits;
}
