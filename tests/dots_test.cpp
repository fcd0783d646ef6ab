// Gray-to-dot conversion: the threshold, bit order, and the fast path
// against the pixel-by-pixel reference.

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "output/dots.h"

namespace {

TEST(PackRow, WorkedExample)
{
  // 12 gray pixels: two packed bytes, the last four bits past the line white.
  const unsigned char line[12] = {0, 0, 0, 0, 255, 255, 255, 255, 160, 161, 0, 255};
  unsigned char dots[2] = {0x55, 0x55};
  PackRow(line, sizeof line, dots, 0);
  EXPECT_EQ(dots[0], 0xF0);
  EXPECT_EQ(dots[1], 0xA0);
  // The printer's polarity: a 0 bit is a dot.
  unsigned char sent[2] = {};
  PackRow(line, sizeof line, sent, 0xFF);
  EXPECT_EQ(sent[0], 0x0F);
  EXPECT_EQ(sent[1], 0x5F);
}

TEST(PackRow, ThresholdIsAt160)
{
  const std::pair<unsigned char, bool> cases[] = {
      {0, true}, {1, true}, {128, true}, {159, true}, {160, true},
      {161, false}, {200, false}, {254, false}, {255, false}};
  for (const auto& [level, dot] : cases) {
    for (int x = 0; x < 8; ++x) {
      unsigned char gray[8];
      std::memset(gray, 255, sizeof gray);
      gray[x] = level;
      unsigned char packed = 0x55;
      PackRow(gray, sizeof gray, &packed, 0);
      EXPECT_EQ(packed, dot ? 0x80 >> x : 0) << "level " << int(level) << " at x " << x;
    }
  }
}

TEST(PackRow, AllBlackAndAllWhite)
{
  std::vector<unsigned char> black(64 * 3, 0), white(64 * 3, 255);
  std::vector<unsigned char> packedBlack(8 * 3, 0), packedWhite(8 * 3, 0x55);
  PackRow(black.data(), black.size(), packedBlack.data(), 0);
  PackRow(white.data(), white.size(), packedWhite.data(), 0);
  for (size_t i = 0; i < packedBlack.size(); ++i) {
    EXPECT_EQ(packedBlack[i], 0xFF) << i;
    EXPECT_EQ(packedWhite[i], 0x00) << i;
  }
}

// Every kernel this processor runs equals the portable reference, in both
// polarities, on lines of every length from 0 to 100 pixels (tails of 32,
// 16 and 8, partial last bytes) and on levels around the threshold.
TEST(PackRow, EveryKernelEqualsTheReference)
{
  std::mt19937 random(212);
  std::uniform_int_distribution<int> nearThreshold(158, 163), anyLevel(0, 255);
  const auto kernels = AvailableDotKernels();
  ASSERT_GE(kernels.size(), 1u);
  ASSERT_STREQ(kernels[0].name, "portable");
  for (size_t pixels = 0; pixels <= 100; ++pixels) {
    for (const unsigned char flip : {0x00, 0xFF}) {
      std::vector<unsigned char> gray(pixels);
      for (size_t i = 0; i < pixels; ++i)
        gray[i] = static_cast<unsigned char>(i % 3 ? nearThreshold(random) : anyLevel(random));
      const size_t bytes = (pixels + 7) / 8;
      // One guard byte past the row catches a kernel that writes too far.
      std::vector<unsigned char> reference(bytes + 1, 0xA5);
      PackRowPortable(gray.data(), pixels, reference.data(), flip);
      for (const DotKernel& kernel : kernels) {
        std::vector<unsigned char> out(bytes + 1, 0xA5);
        kernel.pack(gray.data(), pixels, out.data(), flip);
        EXPECT_EQ(out, reference) << kernel.name << ", " << pixels << " pixels, flip " << int(flip);
      }
    }
  }
}

// The reference itself on hand-made lines: threshold, bit order, padding.
TEST(PackRow, ReferenceOnKnownLines)
{
  struct Case {
    std::vector<unsigned char> gray;
    unsigned char flip;
    std::vector<unsigned char> packed;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 255, 255, 255, 255, 160, 161, 0, 255}, 0xFF, {0x0F, 0x5F}},
      {{160}, 0x00, {0x80}},
      {{161}, 0x00, {0x00}},
      {{161}, 0xFF, {0xFF}},
      {{255, 255, 255, 255, 255, 255, 255, 0, 0}, 0x00, {0x01, 0x80}},
      {std::vector<unsigned char>(33, 0), 0xFF, {0, 0, 0, 0, 0x7F}},
      {std::vector<unsigned char>(33, 0), 0x00, {0xFF, 0xFF, 0xFF, 0xFF, 0x80}},
  };
  for (const Case& c : cases) {
    for (const DotKernel& kernel : AvailableDotKernels()) {
      std::vector<unsigned char> out(c.packed.size());
      kernel.pack(c.gray.data(), c.gray.size(), out.data(), c.flip);
      EXPECT_EQ(out, c.packed) << kernel.name << ", " << c.gray.size() << " pixels";
    }
  }
}

TEST(PackRow, DispatchRunsTheFastestKernel)
{
  // The same answer as the last kernel listed, on a line long enough for it.
  std::vector<unsigned char> gray(1000);
  for (size_t i = 0; i < gray.size(); ++i)
    gray[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> viaDispatch(125), viaLast(125);
  PackRow(gray.data(), gray.size(), viaDispatch.data(), 0xFF);
  AvailableDotKernels().back().pack(gray.data(), gray.size(), viaLast.data(), 0xFF);
  EXPECT_EQ(viaDispatch, viaLast);
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2"))
    EXPECT_STREQ(AvailableDotKernels().back().name, "avx2");
  else
    EXPECT_STREQ(AvailableDotKernels().back().name, "sse2");
#endif
}

}  // namespace
