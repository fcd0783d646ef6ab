// Ordered dithering: shares of dots against gray, the bit layout shared with
// the threshold packer, and line-by-line use.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "output/dither.h"
#include "output/dots.h"

namespace {

// True when pixel x of a packed row in the printer's polarity is a dot.
bool IsDot(const std::vector<unsigned char>& packed, std::size_t x)
{
  return (packed[x / 8] & (0x80u >> (x % 8))) == 0;
}

// Dithers a page of rows lines, each line from pixel(row, x), one row at a
// time in the order given; returns the packed rows one after the other.
template <typename Pixel>
std::vector<unsigned char> DitherPage(std::size_t width, const std::vector<std::size_t>& order,
                                      std::size_t rows, Pixel pixel)
{
  const std::size_t stride = (width + 7) / 8;
  std::vector<unsigned char> packed(stride * rows, 0x5A);
  std::vector<unsigned char> line(width);
  for (std::size_t row : order) {
    for (std::size_t x = 0; x < width; ++x)
      line[x] = pixel(row, x);
    DitherRow(line.data(), width, row, packed.data() + row * stride);
  }
  return packed;
}

// Rows 0 .. rows-1, in order.
std::vector<std::size_t> Forward(std::size_t rows)
{
  std::vector<std::size_t> order(rows);
  for (std::size_t r = 0; r < rows; ++r)
    order[r] = r;
  return order;
}

// A flat gray g over one whole tile gives 256 - ceil(256 g / 255) dots: within
// one point of (255 - g) / 255 for every level, none for white, all for black.
TEST(Dither, TileShareFollowsGray)
{
  for (int g = 0; g <= 255; ++g) {
    int dots = 0;
    for (std::size_t row = 0; row < kDitherSize; ++row)
      for (std::size_t x = 0; x < kDitherSize; ++x)
        dots += g < DitherThreshold(row, x);
    const double share = dots / 256.0;
    EXPECT_NEAR(share, (255 - g) / 255.0, 0.01) << "gray " << g;
    if (g == 0) {
      EXPECT_EQ(dots, 256);
    } else if (g == 255) {
      EXPECT_EQ(dots, 0);
    }
  }
}

// The dots of a flat gray are dispersed: each aligned 4 x 4 block of a tile
// holds the same number of them, give or take one, for every gray level.
TEST(Dither, DotsSpreadOverTheTile)
{
  for (int g = 0; g <= 255; ++g) {
    int least = 17, most = -1;
    for (std::size_t by = 0; by < kDitherSize; by += 4)
      for (std::size_t bx = 0; bx < kDitherSize; bx += 4) {
        int dots = 0;
        for (std::size_t y = by; y < by + 4; ++y)
          for (std::size_t x = bx; x < bx + 4; ++x)
            dots += g < DitherThreshold(y, x);
        least = std::min(least, dots);
        most = std::max(most, dots);
      }
    EXPECT_LE(most - least, 1) << "gray " << g;
  }
}

// A gray ramp page: 17 bands of flat gray 0, 16, ..., 240, 255 side by side,
// 37 pixels wide each (629 pixels a line, not a whole number of bytes or
// tiles), 120 rows. Each band's share of dots is within 5 points of
// (255 - g) / 255 and falls from band to band; 255 has none, 0 all.
TEST(Dither, RampBandsKeepTheirShades)
{
  constexpr std::size_t kBands = 17, kBandWidth = 37, kRows = 120;
  constexpr std::size_t kWidth = kBands * kBandWidth;
  const auto bandGray = [](std::size_t band) { return band == 16 ? 255 : int(band) * 16; };
  const auto ramp = [&](std::size_t, std::size_t x) {
    return static_cast<unsigned char>(bandGray(x / kBandWidth));
  };
  const std::vector<unsigned char> packed = DitherPage(kWidth, Forward(kRows), kRows, ramp);
  const std::size_t stride = (kWidth + 7) / 8;

  double previous = 2.0;
  for (std::size_t band = 0; band < kBands; ++band) {
    std::size_t dots = 0;
    for (std::size_t row = 0; row < kRows; ++row) {
      const std::vector<unsigned char> line(packed.begin() + row * stride,
                                            packed.begin() + (row + 1) * stride);
      for (std::size_t x = band * kBandWidth; x < (band + 1) * kBandWidth; ++x)
        dots += IsDot(line, x);
    }
    const int g = bandGray(band);
    const double share = double(dots) / double(kBandWidth * kRows);
    std::printf("gray %3d: %.4f of the band's pixels are dots, (255 - g) / 255 = %.4f\n", g,
                share, (255 - g) / 255.0);
    EXPECT_NEAR(share, (255 - g) / 255.0, 0.05) << "gray " << g;
    EXPECT_LT(share, previous) << "gray " << g;
    previous = share;
    if (g == 0) {
      EXPECT_EQ(dots, kBandWidth * kRows);
    } else if (g == 255) {
      EXPECT_EQ(dots, 0u);
    }
  }
}

// A picture with every gray at many positions: rows dithered one at a time
// in any order give the page dithered in order, and each bit is the
// pixel-by-pixel rule gray < DitherThreshold(row, x).
TEST(Dither, LineAtATimeMatchesThePage)
{
  constexpr std::size_t kWidth = 203, kRows = 53;
  const auto picture = [](std::size_t row, std::size_t x) {
    return static_cast<unsigned char>((x * 7 + row * 13 + (x * row) % 29) % 256);
  };
  const std::vector<unsigned char> forward = DitherPage(kWidth, Forward(kRows), kRows, picture);

  std::vector<std::size_t> scattered;
  for (std::size_t r = 0; r < kRows; ++r)
    scattered.push_back((r * 31) % kRows);  // 31 is prime to 53: every row once
  EXPECT_EQ(DitherPage(kWidth, scattered, kRows, picture), forward);

  const std::size_t stride = (kWidth + 7) / 8;
  for (std::size_t row = 0; row < kRows; ++row) {
    const std::vector<unsigned char> line(forward.begin() + row * stride,
                                          forward.begin() + (row + 1) * stride);
    for (std::size_t x = 0; x < kWidth; ++x)
      ASSERT_EQ(IsDot(line, x), picture(row, x) < DitherThreshold(row, x))
          << "row " << row << " x " << x;
  }
}

// Widths that end inside a byte: exactly (pixels + 7) / 8 bytes written, the
// padding bits white even under a black line, and black and white lines
// packed as the threshold packer packs them.
TEST(Dither, PartialBytesAndPolarity)
{
  for (std::size_t pixels : {1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 100, 203}) {
    const std::size_t bytes = (pixels + 7) / 8;
    for (unsigned char level : {0, 255}) {
      const std::vector<unsigned char> gray(pixels, level);
      for (std::size_t row : {0, 5, 16}) {
        std::vector<unsigned char> dithered(bytes + 1, 0x33), packed(bytes + 1, 0x33);
        DitherRow(gray.data(), pixels, row, dithered.data());
        PackRow(gray.data(), pixels, packed.data(), 0xFF);
        EXPECT_EQ(dithered, packed) << pixels << " pixels of gray " << int(level);
        EXPECT_EQ(dithered[bytes], 0x33) << "wrote past the row, " << pixels << " pixels";
      }
    }
    // A mid gray: its padding bits stay white too.
    const std::vector<unsigned char> gray(pixels, 128);
    std::vector<unsigned char> out(bytes + 1, 0x00);
    DitherRow(gray.data(), pixels, 3, out.data());
    const unsigned padding = pixels % 8 ? 0xFFu >> (pixels % 8) : 0;
    EXPECT_EQ(out[bytes - 1] & padding, padding) << pixels << " pixels";
    EXPECT_EQ(out[bytes], 0x00);
  }
}

}  // namespace
