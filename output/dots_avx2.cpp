// The AVX2 kernel. This file alone is compiled with -mavx2, so that every
// instruction in it, the scalar tail included, is VEX-encoded: mixing legacy
// SSE code into this path costs a state transition on each call.
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "output/dots_kernels.h"

void PackRowAvx2(const unsigned char* gray, std::size_t pixels, unsigned char* out,
                 unsigned char flip)
{
  // Reversing each group of 8 pixels before movemask puts the leftmost pixel
  // of the group in the high bit of its byte, as the printer numbers them.
  const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                           7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m256i threshold = _mm256_set1_epi8(static_cast<char>(kDotThreshold));
  const std::uint32_t flip32 = 0x01010101u * flip;
  std::size_t x = 0;
  for (; x + 32 <= pixels; x += 32, out += 4) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gray + x));
    const __m256i line = _mm256_shuffle_epi8(raw, reverse);
    // g <= threshold exactly when min(g, threshold) == g, unsigned.
    const __m256i dots = _mm256_cmpeq_epi8(_mm256_min_epu8(line, threshold), line);
    const std::uint32_t bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(dots)) ^ flip32;
    std::memcpy(out, &bits, 4);  // little-endian: group 0 is the first byte
  }
  for (; x + 8 <= pixels; x += 8)
    *out++ = static_cast<unsigned char>(PackPartialByte(gray + x, 8) ^ flip);
  if (x < pixels)
    *out = static_cast<unsigned char>(PackPartialByte(gray + x, pixels - x) ^ flip);
}
