// Where a picture goes on a label: scaled to fit it whole or to fill it,
// or kept at its own size, turned a quarter when that suits the label's
// shape better, and centred. Pictures and document pages share it.
#pragma once

#include <pappl/pappl.h>

// How a picture is sized onto the label.
enum class ImageScaling {
  kFit,          // whole picture, as large as the label allows
  kFill,         // the label covered, the picture's overflow cut off
  kNone,         // the picture's own size, centred, cut off at the label's edges
  kFitIfLarger,  // its own size when it fits the label, kFit otherwise
};

// A picture placed on a label, in dots of the label.
struct ImagePlacement {
  bool turned = false;     // turned 90 degrees counter-clockwise: its top along the label's left edge
  long width = 0;          // its size on the label, as placed (after turning)
  long height = 0;
  long left = 0;           // its top left corner on the label; negative when cut off there
  long top = 0;
};

// The scaling a job's print-scaling asks for. auto (the default) fits the
// whole picture on the label, whether or not the label is borderless.
ImageScaling ImageScalingFor(pappl_scaling_t scaling);

// Places a picture of imageWidth x imageHeight dots (its size at the
// label's resolution; for kFit and kFill only its shape counts) on a label
// of labelWidth x labelHeight dots. A picture is turned when that makes it
// larger (kFit), cuts less of it off (kFill) or shows more of it (kNone).
// Sizes of 0 give an empty placement.
ImagePlacement PlaceImage(double imageWidth, double imageHeight, long labelWidth, long labelHeight,
                          ImageScaling scaling);
