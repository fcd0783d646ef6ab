// Where a picture goes on a label: fitted whole, filling it, at its own
// size, turned when that suits the label, and centred.

#include <gtest/gtest.h>

#include "app/image_fit.h"

namespace {

struct PlaceCase {
  const char* name;
  double width, height;  // the picture, in dots at its own size
  long labelWidth, labelHeight;
  ImageScaling scaling;
  ImagePlacement expected;
};

// A 2 x 1 in label at 203 dpi.
constexpr long kW = 406, kH = 203;

const PlaceCase kPlaceCases[] = {
    // 4 x 6 in: turned it is 0.25 of its size against 0.17 upright.
    {"TallPictureFitTurned", 812, 1218, kW, kH, ImageScaling::kFit, {true, 305, 203, 50, 0}},
    {"TallPictureFillTurnedCutsLess", 812, 1218, kW, kH, ImageScaling::kFill, {true, 406, 271, 0, -34}},
    {"WidePictureFitUpright", 300, 100, kW, kH, ImageScaling::kFit, {false, 406, 135, 0, 34}},
    {"WidePictureFillUpright", 300, 100, kW, kH, ImageScaling::kFill, {false, 609, 203, -102, 0}},
    {"SmallPictureFitIsEnlarged", 40, 20, kW, kH, ImageScaling::kFit, {false, 406, 203, 0, 0}},
    {"SquareOnSquareNotTurned", 500, 500, 300, 300, ImageScaling::kFit, {false, 300, 300, 0, 0}},
    {"NoneKeepsItsSizeCentred", 100, 50, kW, kH, ImageScaling::kNone, {false, 100, 50, 153, 76}},
    {"NoneTurnsToShowMore", 50, 300, kW, kH, ImageScaling::kNone, {true, 300, 50, 53, 76}},
    {"NoneCutsOffALargePicture", 1000, 100, kW, kH, ImageScaling::kNone, {false, 1000, 100, -297, 51}},
    {"FitIfLargerKeepsASmallPicture", 100, 50, kW, kH, ImageScaling::kFitIfLarger, {false, 100, 50, 153, 76}},
    {"FitIfLargerTurnsWhenOnlyThatFits", 100, 300, kW, kH, ImageScaling::kFitIfLarger, {true, 300, 100, 53, 51}},
    {"FitIfLargerFitsALargePicture", 812, 1218, kW, kH, ImageScaling::kFitIfLarger, {true, 305, 203, 50, 0}},
    {"EmptyPicture", 0, 100, kW, kH, ImageScaling::kFit, {false, 0, 0, 0, 0}},
    {"EmptyLabel", 100, 100, 0, kH, ImageScaling::kFill, {false, 0, 0, 0, 0}},
};

TEST(ImageFit, PlacesEachPictureOnTheLabel)
{
  for (const PlaceCase& c : kPlaceCases) {
    SCOPED_TRACE(c.name);
    const ImagePlacement at = PlaceImage(c.width, c.height, c.labelWidth, c.labelHeight, c.scaling);
    EXPECT_EQ(at.turned, c.expected.turned);
    EXPECT_EQ(at.width, c.expected.width);
    EXPECT_EQ(at.height, c.expected.height);
    EXPECT_EQ(at.left, c.expected.left);
    EXPECT_EQ(at.top, c.expected.top);
  }
}

// Fit never puts a dot of the picture off the label, and touches two of
// its opposite edges, for shapes on both sides of the label's.
TEST(ImageFit, FitStaysOnTheLabelAndTouchesItsEdges)
{
  for (double height = 10; height < 3000; height *= 1.37) {
    SCOPED_TRACE(height);
    const ImagePlacement at = PlaceImage(700, height, kW, kH, ImageScaling::kFit);
    EXPECT_GE(at.left, 0);
    EXPECT_GE(at.top, 0);
    EXPECT_LE(at.left + at.width, kW);
    EXPECT_LE(at.top + at.height, kH);
    EXPECT_TRUE(at.width == kW || at.height == kH);
  }
}

// print-scaling auto, PAPPL's default, fits as fit does (PAPPL would fill
// a borderless label); the others keep their IPP meaning.
TEST(ImageFit, ScalingOfEachPrintScalingKeyword)
{
  const struct {
    pappl_scaling_t scaling;
    ImageScaling expected;
  } cases[] = {
      {PAPPL_SCALING_AUTO, ImageScaling::kFit},
      {PAPPL_SCALING_FIT, ImageScaling::kFit},
      {PAPPL_SCALING_FILL, ImageScaling::kFill},
      {PAPPL_SCALING_NONE, ImageScaling::kNone},
      {PAPPL_SCALING_AUTO_FIT, ImageScaling::kFitIfLarger},
      {static_cast<pappl_scaling_t>(0), ImageScaling::kFit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.scaling));
    EXPECT_EQ(ImageScalingFor(c.scaling), c.expected);
  }
}

}  // namespace
