// Gray-to-dot packing: 8-bit gray pixels to 1-bit rows, leftmost pixel in
// the high bit. Imaging only; it knows nothing of the command stream.
#pragma once

#include <cstddef>
#include <span>

// Gray levels up to this one print as a dot; lighter ones stay white.
inline constexpr unsigned char kDotThreshold = 160;

// Packs pixels gray bytes into (pixels + 7) / 8 bytes of out: a 1 bit for a
// dot (gray <= kDotThreshold), then every byte XORed with flip (0xFF gives
// the printer's polarity, a 0 bit for a dot). Pixels past the end of the
// line in its last byte count as white. out is written, never read.
using PackRowFn = void (*)(const unsigned char* gray, std::size_t pixels, unsigned char* out,
                           unsigned char flip);

// One implementation of PackRowFn and the name it is tested under.
struct DotKernel {
  const char* name;
  PackRowFn pack;
};

// The fastest kernel this processor runs (AVX2, SSE2, or portable), chosen
// once, on first use.
void PackRow(const unsigned char* gray, std::size_t pixels, unsigned char* out, unsigned char flip);

// Every kernel this processor can run, the portable reference first.
std::span<const DotKernel> AvailableDotKernels();

// The reference: one pixel at a time.
void PackRowPortable(const unsigned char* gray, std::size_t pixels, unsigned char* out,
                     unsigned char flip);
