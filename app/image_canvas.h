// A gray label that a picture is drawn onto as its rows are read, top to
// bottom, scaled (by the mean of the pixels each dot covers, or by
// repeating pixels when enlarged) and turned as its placement says. Only
// the label and one row of sums are held: the picture never is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/image_fit.h"

struct ImageCanvas {
  long labelWidth = 0, labelHeight = 0;
  std::unique_ptr<unsigned char[]> gray;  // labelWidth x labelHeight, 0 black, white where no picture
  // The picture, scaled and not yet turned: pictureWidth x pictureHeight.
  long pictureWidth = 0, pictureHeight = 0;
  ImagePlacement placement;
  unsigned sourceWidth = 0, sourceHeight = 0;
  // The columns of the scaled picture that land on the label, first..last-1,
  // and for each the source columns it covers.
  long firstColumn = 0, lastColumn = 0;
  std::unique_ptr<std::uint32_t[]> columnStart, columnEnd;
  std::unique_ptr<std::uint64_t[]> sums;  // of the rows gathered for the next scaled row
  unsigned rowsGathered = 0;
  unsigned rowsRead = 0;                  // source rows taken so far
  long nextRow = 0;                       // the next scaled row to finish
};

// The bytes a canvas for that label and picture holds, for a memory budget.
std::size_t ImageCanvasBytes(long labelWidth, long labelHeight, unsigned sourceWidth);

// Makes canvas a white label of labelWidth x labelHeight dots that the
// sourceWidth x sourceHeight picture goes onto as placed. False when a size
// is 0 or the memory cannot be had.
bool StartImageCanvas(ImageCanvas& canvas, long labelWidth, long labelHeight, unsigned sourceWidth,
                      unsigned sourceHeight, const ImagePlacement& placement);

// Draws the picture's next row (sourceWidth gray bytes, 0 black); rows past
// the picture's last are ignored.
void DrawImageRow(ImageCanvas& canvas, const unsigned char* row);

// Whether every row of the picture has been drawn.
bool ImageCanvasComplete(const ImageCanvas& canvas);

// Row y of the label, labelWidth gray bytes.
const unsigned char* ImageCanvasRow(const ImageCanvas& canvas, long y);
