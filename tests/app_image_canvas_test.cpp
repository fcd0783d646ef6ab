// Pictures drawn onto a gray label as their rows are read: shrunk by the
// mean of the pixels a dot covers, enlarged by repeating pixels, turned a
// quarter counter-clockwise, cut off at the label's edges.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/image_canvas.h"

namespace {

struct CanvasCase {
  const char* name;
  unsigned sourceWidth, sourceHeight;
  std::vector<unsigned char> source;  // rows of sourceWidth
  long labelWidth, labelHeight;
  ImagePlacement placement;
  std::vector<unsigned char> expected;  // the label's rows
};

const CanvasCase kCanvasCases[] = {
    {"ShrinksByTheMean", 4, 2, {0, 10, 200, 250, 20, 30, 240, 250}, 2, 1, {false, 2, 1, 0, 0}, {15, 235}},
    {"ShrinksUnevenly", 3, 1, {0, 100, 200}, 2, 1, {false, 2, 1, 0, 0}, {0, 150}},
    {"EnlargesByRepeating", 2, 2, {0, 255, 128, 64}, 4, 4, {false, 4, 4, 0, 0},
     {0, 0, 255, 255, 0, 0, 255, 255, 128, 128, 64, 64, 128, 128, 64, 64}},
    // Its right end at the top: counter-clockwise, as landscape is.
    {"TurnsCounterClockwise", 3, 1, {10, 20, 30}, 1, 3, {true, 1, 3, 0, 0}, {30, 20, 10}},
    {"TurnsARectangle", 2, 3, {1, 2, 3, 4, 5, 6}, 3, 2, {true, 3, 2, 0, 0}, {2, 4, 6, 1, 3, 5}},
    {"CentresWithWhiteAround", 1, 1, {0}, 3, 3, {false, 1, 1, 1, 1}, {255, 255, 255, 255, 0, 255, 255, 255, 255}},
    {"CutsOffLeftAndRight", 4, 1, {10, 20, 30, 40}, 2, 1, {false, 4, 1, -1, 0}, {20, 30}},
    {"CutsOffTopAndBottom", 1, 4, {10, 20, 30, 40}, 1, 2, {false, 1, 4, 0, -1}, {20, 30}},
    {"CutsOffATurnedPicture", 4, 1, {10, 20, 30, 40}, 1, 2, {true, 1, 4, 0, -1}, {30, 20}},
};

TEST(ImageCanvas, DrawsEachPictureAsPlaced)
{
  for (const CanvasCase& c : kCanvasCases) {
    SCOPED_TRACE(c.name);
    ImageCanvas canvas;
    ASSERT_TRUE(StartImageCanvas(canvas, c.labelWidth, c.labelHeight, c.sourceWidth, c.sourceHeight,
                                 c.placement));
    for (unsigned y = 0; y < c.sourceHeight; ++y) {
      EXPECT_FALSE(ImageCanvasComplete(canvas));
      DrawImageRow(canvas, c.source.data() + y * c.sourceWidth);
    }
    EXPECT_TRUE(ImageCanvasComplete(canvas));
    std::vector<unsigned char> label;
    for (long y = 0; y < c.labelHeight; ++y)
      label.insert(label.end(), ImageCanvasRow(canvas, y), ImageCanvasRow(canvas, y) + c.labelWidth);
    EXPECT_EQ(label, c.expected);
  }
}

// A large picture shrunk onto a small label keeps its shades: every dot is
// the mean of the block of pixels it covers, exactly.
TEST(ImageCanvas, LargePictureShrinksToTheMeanOfEachBlock)
{
  constexpr unsigned kSide = 1000, kLabel = 10;  // blocks of 100 x 100
  ImageCanvas canvas;
  ASSERT_TRUE(StartImageCanvas(canvas, kLabel, kLabel, kSide, kSide, {false, kLabel, kLabel, 0, 0}));
  std::vector<unsigned char> row(kSide);
  for (unsigned y = 0; y < kSide; ++y) {
    // Block (bx, by) alternates between 0 and 2 * (bx + 10 * by) by pixel.
    for (unsigned x = 0; x < kSide; ++x)
      row[x] = (x + y) % 2 == 0 ? 0 : static_cast<unsigned char>(2 * (x / 100 + 10 * (y / 100)));
    DrawImageRow(canvas, row.data());
  }
  for (long by = 0; by < kLabel; ++by)
    for (long bx = 0; bx < kLabel; ++bx)
      EXPECT_EQ(ImageCanvasRow(canvas, by)[bx], bx + 10 * by) << bx << "," << by;
}

// Rows past the picture's last change nothing; a canvas of no size is refused.
TEST(ImageCanvas, ExtraRowsAreIgnoredAndEmptySizesRefused)
{
  ImageCanvas canvas;
  ASSERT_TRUE(StartImageCanvas(canvas, 1, 1, 1, 1, {false, 1, 1, 0, 0}));
  const unsigned char black = 0, white = 255;
  DrawImageRow(canvas, &black);
  DrawImageRow(canvas, &white);
  EXPECT_EQ(ImageCanvasRow(canvas, 0)[0], 0);
  EXPECT_FALSE(StartImageCanvas(canvas, 0, 1, 1, 1, {false, 1, 1, 0, 0}));
  EXPECT_FALSE(StartImageCanvas(canvas, 1, 1, 0, 1, {false, 1, 1, 0, 0}));
  EXPECT_FALSE(StartImageCanvas(canvas, 1, 1, 1, 1, ImagePlacement{}));
}

}  // namespace
