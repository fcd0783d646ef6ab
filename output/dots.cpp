#include "output/dots.h"

#include <array>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Bit-reversal of every byte: movemask numbers pixels from the low bit, the
// printer from the high bit.
constexpr std::array<unsigned char, 256> MakeReverseTable()
{
  std::array<unsigned char, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (unsigned bit = 0; bit < 8; ++bit)
      if (v & (1u << bit))
        r |= 0x80u >> bit;
    table[v] = static_cast<unsigned char>(r);
  }
  return table;
}

constexpr std::array<unsigned char, 256> kReversed = MakeReverseTable();

constexpr unsigned char kPixelMask[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

}  // namespace

void PackDotsPortable(const unsigned char* gray, unsigned char* packed, std::size_t count)
{
  for (std::size_t k = 0; k < count; ++k) {
    unsigned char bits = 0;
    for (int x = 0; x < 8; ++x)
      if (gray[8 * k + x] <= kDotThreshold)
        bits |= kPixelMask[x];
    packed[k] |= bits;
  }
}

void PackDots(const unsigned char* gray, unsigned char* packed, std::size_t count)
{
  std::size_t k = 0;
#ifdef __SSE2__
  // 16 pixels a step: g <= 160 exactly when min(g, 160) == g (unsigned).
  const __m128i threshold = _mm_set1_epi8(static_cast<char>(kDotThreshold));
  for (; k + 2 <= count; k += 2) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + 8 * k));
    const __m128i dots = _mm_cmpeq_epi8(_mm_min_epu8(pixels, threshold), pixels);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(dots));
    packed[k] |= kReversed[mask & 0xFFu];
    packed[k + 1] |= kReversed[mask >> 8];
  }
#endif
  PackDotsPortable(gray + 8 * k, packed + k, count - k);
}

void InvertBytes(unsigned char* bytes, std::size_t count)
{
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<unsigned char>(~bytes[i]);
}
