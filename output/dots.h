// Gray-to-dot packing, the arithmetic under Gray2Bytes.
#pragma once

#include <cstddef>

// Gray levels up to this one print as a dot; lighter ones stay white.
inline constexpr unsigned char kDotThreshold = 160;

// For each k < count, ORs into packed[k] one bit per gray[8k..8k+7], leftmost
// pixel in the high bit, set when the pixel is a dot. Uses SSE2 where present.
void PackDots(const unsigned char* gray, unsigned char* packed, std::size_t count);

// The same, one pixel at a time; the reference the fast path must equal.
void PackDotsPortable(const unsigned char* gray, unsigned char* packed, std::size_t count);

// Replaces every byte with its complement (dots become 0 bits for the printer).
void InvertBytes(unsigned char* bytes, std::size_t count);
