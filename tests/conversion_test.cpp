// Gray-to-dot conversion: the threshold, bit order, and the fast path
// against the pixel-by-pixel reference.

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "output/dots.h"
#include "output/print_bitmap.h"

namespace {

// Gray buffers go into Gray2Bytes or PackDots, and the packed bits are checked against values
// worked out by hand or against PackDotsPortable. Each gray byte becomes one bit, set for levels
// up to 160, with the leftmost pixel in the highest bit. Packing adds bits to what the output
// already holds, so buffers must be zeroed first, as most tests here do. InvertBytes is a separate
// step that runs after packing, when a set bit has to mean white.
TEST(Gray2Bytes, WorkedExample)
{
  // 12 gray pixels a line: stride 16, two packed bytes a row.
  std::vector<unsigned char> gray(32, 255);
  // The first eight pixels give 11110000, 0xF0. Then 160, 161, 0, 255 give 1010 and the four
  // stride pixels left at 255 give 0000, so 0xA0.
  const unsigned char line[12] = {0, 0, 0, 0, 255, 255, 255, 255, 160, 161, 0, 255};
  std::memcpy(gray.data(), line, sizeof line);
  unsigned char packed[4] = {};
  Gray2Bytes(gray.data(), packed, 2, 2);
  EXPECT_EQ(packed[0], 0xF0);
  EXPECT_EQ(packed[1], 0xA0);
  EXPECT_EQ(packed[2], 0x00);
  EXPECT_EQ(packed[3], 0x00);
  InvertBytes(packed, 4);
  const unsigned char sent[4] = {0x0F, 0x5F, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(packed, sent, 4), 0);
}

TEST(Gray2Bytes, ThresholdIsAt160)
{
  const std::pair<unsigned char, bool> cases[] = {
      {0, true}, {1, true}, {128, true}, {159, true}, {160, true},
      {161, false}, {200, false}, {254, false}, {255, false}};
  for (const auto& [level, dot] : cases) {
    for (int x = 0; x < 8; ++x) {
      unsigned char gray[8];
      std::memset(gray, 255, sizeof gray);
      gray[x] = level;
      unsigned char packed = 0;
      Gray2Bytes(gray, &packed, 1, 1);
      // One dark pixel must set one bit: x = 3 gives 0x80 >> 3 = 0x10.
      EXPECT_EQ(packed, dot ? 0x80 >> x : 0) << "level " << int(level) << " at x " << x;
    }
  }
}

TEST(Gray2Bytes, OnlySetsBits)
{
  unsigned char gray[16];
  std::memset(gray, 255, sizeof gray);
  gray[0] = 0;
  // The black pixel adds 0x80 to 0x01, giving 0x81; the second byte keeps its 0x80 although its
  // pixels are white.
  unsigned char packed[2] = {0x01, 0x80};
  Gray2Bytes(gray, packed, 2, 1);
  EXPECT_EQ(packed[0], 0x81);
  EXPECT_EQ(packed[1], 0x80);
}

TEST(Gray2Bytes, AllBlackAndAllWhite)
{
  std::vector<unsigned char> black(64 * 3, 0), white(64 * 3, 255);
  std::vector<unsigned char> packedBlack(8 * 3, 0), packedWhite(8 * 3, 0);
  Gray2Bytes(black.data(), packedBlack.data(), 8, 3);
  Gray2Bytes(white.data(), packedWhite.data(), 8, 3);
  for (size_t i = 0; i < packedBlack.size(); ++i) {
    EXPECT_EQ(packedBlack[i], 0xFF) << i;
    EXPECT_EQ(packedWhite[i], 0x00) << i;
  }
}

TEST(PackDots, FastPathEqualsReferenceForEveryLengthAndLevel)
{
  // Levels cluster around the threshold; lengths cover every SIMD tail.
  std::mt19937 random(212);
  std::uniform_int_distribution<int> nearThreshold(150, 170), anyLevel(0, 255);
  for (size_t count = 0; count < 70; ++count) {
    // Count 0 gives empty vectors, so both functions must also accept a length of zero.
    std::vector<unsigned char> gray(8 * count);
    for (size_t i = 0; i < gray.size(); ++i)
      gray[i] = static_cast<unsigned char>(i % 3 ? nearThreshold(random) : anyLevel(random));
    std::vector<unsigned char> fast(count, 0), reference(count, 0);
    PackDots(gray.data(), fast.data(), count);
    PackDotsPortable(gray.data(), reference.data(), count);
    EXPECT_EQ(fast, reference) << "count " << count;
  }
}

}  // namespace
