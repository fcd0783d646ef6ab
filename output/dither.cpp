#include "output/dither.h"

#include <array>

namespace {

using Matrix = std::array<std::array<unsigned char, kDitherSize>, kDitherSize>;

// The 16 x 16 Bayer index matrix (each of 0..255 once), built by doubling
// from the 1 x 1 matrix: the n x n matrix M becomes the 2n x 2n matrix of
// the four blocks 4M, 4M+2 / 4M+3, 4M+1.
constexpr Matrix MakeBayer()
{
  Matrix m{};
  for (std::size_t n = 1; n < kDitherSize; n *= 2) {
    for (std::size_t y = n; y-- > 0;)
      for (std::size_t x = n; x-- > 0;) {
        const unsigned c = 4u * m[y][x];
        m[y][x] = static_cast<unsigned char>(c);
        m[y][x + n] = static_cast<unsigned char>(c + 2);
        m[y + n][x] = static_cast<unsigned char>(c + 3);
        m[y + n][x + n] = static_cast<unsigned char>(c + 1);
      }
  }
  return m;
}

// Bayer indices 0..255 mapped onto thresholds 1..255: index i gives
// 1 + floor(255 i / 256), so gray g < threshold exactly for the indices
// i >= 256 g / 255, which leaves 256 - ceil(256 g / 255) dots in a tile.
constexpr Matrix MakeThresholds()
{
  Matrix m = MakeBayer();
  for (auto& line : m)
    for (auto& cell : line)
      cell = static_cast<unsigned char>(1 + (255u * cell) / 256u);
  return m;
}

constexpr Matrix kThresholds = MakeThresholds();

// Every index once: the doubling above is a permutation of 0..255.
constexpr bool EachIndexOnce()
{
  const Matrix m = MakeBayer();
  std::array<int, 256> seen{};
  for (const auto& line : m)
    for (unsigned char cell : line)
      ++seen[cell];
  for (int count : seen)
    if (count != 1)
      return false;
  return true;
}
static_assert(EachIndexOnce(), "the Bayer matrix holds each index once");
static_assert(kDitherSize == 16 && (kDitherSize & (kDitherSize - 1)) == 0,
              "the tile side is a power of two");

}  // namespace

unsigned char DitherThreshold(std::size_t row, std::size_t x)
{
  return kThresholds[row % kDitherSize][x % kDitherSize];
}

void DitherRow(const unsigned char* gray, std::size_t pixels, std::size_t row, unsigned char* out)
{
  const auto& line = kThresholds[row % kDitherSize];
  std::size_t x = 0;
  // Whole bytes: 8 pixels against 8 consecutive thresholds of the row (a
  // byte never straddles the tile's edge, 16 being a multiple of 8).
  for (; x + 8 <= pixels; x += 8) {
    const unsigned char* t = line.data() + (x % kDitherSize);
    unsigned bits = 0;
    for (std::size_t k = 0; k < 8; ++k)
      bits = (bits << 1) | (gray[x + k] < t[k] ? 1u : 0u);
    *out++ = static_cast<unsigned char>(~bits);
  }
  if (x < pixels) {
    const unsigned char* t = line.data() + (x % kDitherSize);
    unsigned bits = 0;
    for (std::size_t k = 0; x + k < pixels; ++k)
      if (gray[x + k] < t[k])
        bits |= 0x80u >> k;
    *out = static_cast<unsigned char>(~bits);
  }
}
