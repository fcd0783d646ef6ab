#include "app/image_fit.h"

#include <algorithm>
#include <cmath>

namespace {

// How much larger (or smaller) than the other an option must be to count:
// a square picture on a square label is not turned for rounding's sake.
constexpr double kMargin = 1e-9;

// The placement of a picture of width x height dots, already turned or
// not, centred on the label.
ImagePlacement Centre(bool turned, double width, double height, long labelWidth, long labelHeight)
{
  ImagePlacement placement;
  placement.turned = turned;
  placement.width = std::max(1L, std::lround(width));
  placement.height = std::max(1L, std::lround(height));
  // Rounded down on both sides, so that a picture one dot narrower than
  // the label leaves its spare dot on the right.
  placement.left = static_cast<long>(std::floor((labelWidth - placement.width) / 2.0));
  placement.top = static_cast<long>(std::floor((labelHeight - placement.height) / 2.0));
  return placement;
}

// The part of the picture's area that shows on the label at its own size.
double ShownArea(double width, double height, long labelWidth, long labelHeight)
{
  return std::min<double>(width, labelWidth) * std::min<double>(height, labelHeight);
}

}  // namespace

ImageScaling ImageScalingFor(pappl_scaling_t scaling)
{
  switch (scaling) {
    case PAPPL_SCALING_FILL:
      return ImageScaling::kFill;
    case PAPPL_SCALING_NONE:
      return ImageScaling::kNone;
    case PAPPL_SCALING_AUTO_FIT:
      return ImageScaling::kFitIfLarger;
    default:
      return ImageScaling::kFit;
  }
}

ImagePlacement PlaceImage(double imageWidth, double imageHeight, long labelWidth, long labelHeight,
                          ImageScaling scaling)
{
  if (!(imageWidth > 0) || !(imageHeight > 0) || labelWidth <= 0 || labelHeight <= 0)
    return ImagePlacement{};
  const double w = imageWidth, h = imageHeight, lw = labelWidth, lh = labelHeight;
  if (scaling == ImageScaling::kFitIfLarger) {
    const bool fitsAsIs = w <= lw && h <= lh;
    const bool fitsTurned = h <= lw && w <= lh;
    if (fitsAsIs || fitsTurned)
      return fitsAsIs ? Centre(false, w, h, labelWidth, labelHeight)
                      : Centre(true, h, w, labelWidth, labelHeight);
    scaling = ImageScaling::kFit;
  }
  switch (scaling) {
    case ImageScaling::kFill: {
      const double asIs = std::max(lw / w, lh / h), turned = std::max(lw / h, lh / w);
      return turned < asIs * (1 - kMargin) ? Centre(true, h * turned, w * turned, labelWidth, labelHeight)
                                           : Centre(false, w * asIs, h * asIs, labelWidth, labelHeight);
    }
    case ImageScaling::kNone: {
      const bool turned = ShownArea(h, w, labelWidth, labelHeight) >
                          ShownArea(w, h, labelWidth, labelHeight) * (1 + kMargin);
      return turned ? Centre(true, h, w, labelWidth, labelHeight)
                    : Centre(false, w, h, labelWidth, labelHeight);
    }
    default: {
      const double asIs = std::min(lw / w, lh / h), turned = std::min(lw / h, lh / w);
      return turned > asIs * (1 + kMargin) ? Centre(true, h * turned, w * turned, labelWidth, labelHeight)
                                           : Centre(false, w * asIs, h * asIs, labelWidth, labelHeight);
    }
  }
}
