// The AVX2 kernel. This file alone is compiled with -mavx2, so that every
// instruction in it, the tail included, is VEX-encoded: mixing legacy SSE
// code into this path costs a state transition on each call.
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "output/dots_kernels.h"

namespace {

// Reversing each group of 8 pixels before movemask puts the leftmost pixel
// of the group in the high bit of its byte, as the printer numbers them.
inline __m256i Reverse8(__m256i pixels)
{
  const __m256i order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                         7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  return _mm256_shuffle_epi8(pixels, order);
}

// The dot bits of the 32 pixels at gray, 8 to a byte, in memory order.
inline std::uint32_t Pack32(const unsigned char* gray)
{
  const __m256i threshold = _mm256_set1_epi8(static_cast<char>(kDotThreshold));
  const __m256i line = Reverse8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(gray)));
  // g <= threshold exactly when min(g, threshold) == g, unsigned.
  const __m256i dots = _mm256_cmpeq_epi8(_mm256_min_epu8(line, threshold), line);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(dots));
}

// The dot bits of 8 pixels given as the bytes of a little-endian word.
inline unsigned char Pack8(std::uint64_t bytes)
{
  const __m128i threshold = _mm_set1_epi8(static_cast<char>(kDotThreshold));
  const __m128i order = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m128i line = _mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(bytes)), order);
  const __m128i dots = _mm_cmpeq_epi8(_mm_min_epu8(line, threshold), line);
  return static_cast<unsigned char>(_mm_movemask_epi8(dots));
}

// The 8 pixels at gray as a little-endian word.
inline std::uint64_t Load8(const unsigned char* gray)
{
  std::uint64_t bytes;
  std::memcpy(&bytes, gray, 8);
  return bytes;
}

}  // namespace

void PackRowAvx2(const unsigned char* gray, std::size_t pixels, unsigned char* out,
                 unsigned char flip)
{
  const std::uint32_t flip32 = 0x01010101u * flip;
  std::size_t x = 0;
  for (; x + 64 <= pixels; x += 64) {
    const std::uint32_t a = Pack32(gray + x) ^ flip32, b = Pack32(gray + x + 32) ^ flip32;
    std::memcpy(out + x / 8, &a, 4);  // little-endian: the first group is the first byte
    std::memcpy(out + x / 8 + 4, &b, 4);
  }
  const std::size_t whole = pixels / 8 * 8;  // pixels in whole bytes
  if (whole >= 32) {
    // The last 32 whole-byte pixels, overlapping what is done: stores, not
    // ORs, so bytes written twice get the same value.
    if (x + 32 <= whole) {
      const std::uint32_t a = Pack32(gray + x) ^ flip32;
      std::memcpy(out + x / 8, &a, 4);
      x += 32;
    }
    if (x < whole) {
      const std::uint32_t a = Pack32(gray + whole - 32) ^ flip32;
      std::memcpy(out + (whole - 32) / 8, &a, 4);
    }
  } else {
    for (; x < whole; x += 8)
      out[x / 8] = static_cast<unsigned char>(Pack8(Load8(gray + x)) ^ flip);
  }
  const std::size_t rest = pixels - whole;
  if (rest > 0 && pixels >= 8) {
    // The last, partial byte: the line's last 8 pixels shifted down to its
    // rest, and white (0xFF) past the end of the line.
    const std::uint64_t last = Load8(gray + pixels - 8) >> (8 * (8 - rest));
    out[whole / 8] = static_cast<unsigned char>(Pack8(last | (~std::uint64_t{0} << (8 * rest))) ^ flip);
  } else if (rest > 0) {
    out[0] = static_cast<unsigned char>(PackPartialByte(gray, rest) ^ flip);
  }
}
