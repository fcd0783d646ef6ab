#include "output/dots.h"

#include <array>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "output/dots_kernels.h"

namespace {

static_assert(kDotThreshold == 160, "the kernels compare with 160");

#ifdef __SSE2__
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

// 16 pixels a step with SSE2, the x86-64 baseline.
void PackRowSse2(const unsigned char* gray, std::size_t pixels, unsigned char* out,
                 unsigned char flip)
{
  const __m128i threshold = _mm_set1_epi8(static_cast<char>(kDotThreshold));
  std::size_t x = 0;
  for (; x + 16 <= pixels; x += 16, out += 2) {
    const __m128i line = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + x));
    const __m128i dots = _mm_cmpeq_epi8(_mm_min_epu8(line, threshold), line);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(dots));
    out[0] = static_cast<unsigned char>(kReversed[mask & 0xFFu] ^ flip);
    out[1] = static_cast<unsigned char>(kReversed[mask >> 8] ^ flip);
  }
  PackRowPortable(gray + x, pixels - x, out, flip);
}
#endif

// The kernels this build has, the reference first and the fastest last.
constexpr DotKernel kKernels[] = {
    {"portable", PackRowPortable},
#ifdef __SSE2__
    {"sse2", PackRowSse2},
#endif
#ifdef KQ212_HAVE_AVX2
    {"avx2", PackRowAvx2},
#endif
};

// How many of kKernels this processor runs: the AVX2 kernel needs AVX2.
std::size_t RunnableKernelCount()
{
  std::size_t count = std::size(kKernels);
#ifdef KQ212_HAVE_AVX2
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2"))
    --count;
#endif
  return count;
}

// The kernels this processor runs and the fastest of them, chosen when the
// program starts (at namespace scope, so that no guard of the C++ runtime
// library is needed).
const std::size_t kRunnableKernels = RunnableKernelCount();
const PackRowFn kBestKernel = kKernels[kRunnableKernels - 1].pack;

}  // namespace

void PackRowPortable(const unsigned char* gray, std::size_t pixels, unsigned char* out,
                     unsigned char flip)
{
  std::size_t x = 0;
  for (; x + 8 <= pixels; x += 8)
    *out++ = static_cast<unsigned char>(PackPartialByte(gray + x, 8) ^ flip);
  if (x < pixels)
    *out = static_cast<unsigned char>(PackPartialByte(gray + x, pixels - x) ^ flip);
}

std::span<const DotKernel> AvailableDotKernels()
{
  return {kKernels, kRunnableKernels};
}

void PackRow(const unsigned char* gray, std::size_t pixels, unsigned char* out, unsigned char flip)
{
  kBestKernel(gray, pixels, out, flip);
}
