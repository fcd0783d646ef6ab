#include "app/image_canvas.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The first source index that scaled index i of a side of scaled dots
// covers, for a side of source pixels.
std::uint32_t SourceStart(long i, long scaled, unsigned source)
{
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * source / static_cast<std::uint64_t>(scaled));
}

// One past the last source index that scaled index i covers: at least one.
std::uint32_t SourceEnd(long i, long scaled, unsigned source)
{
  return std::max(SourceStart(i, scaled, source) + 1, SourceStart(i + 1, scaled, source));
}

// Where pixel (x, y) of the scaled, unturned picture lands on the label;
// false when off it.
bool LabelPoint(const ImageCanvas& canvas, long x, long y, long& labelX, long& labelY)
{
  const ImagePlacement& at = canvas.placement;
  if (at.turned) {
    labelX = at.left + y;
    labelY = at.top + (canvas.pictureWidth - 1 - x);
  } else {
    labelX = at.left + x;
    labelY = at.top + y;
  }
  return labelX >= 0 && labelX < canvas.labelWidth && labelY >= 0 && labelY < canvas.labelHeight;
}

// Writes scaled row y, from the sums of the rows gathered for it, onto the label.
void FinishRow(ImageCanvas& canvas, long y)
{
  for (long x = canvas.firstColumn; x < canvas.lastColumn; ++x) {
    long labelX = 0, labelY = 0;
    if (!LabelPoint(canvas, x, y, labelX, labelY))
      continue;
    const std::size_t i = static_cast<std::size_t>(x - canvas.firstColumn);
    const std::uint64_t count =
        static_cast<std::uint64_t>(canvas.columnEnd[i] - canvas.columnStart[i]) * canvas.rowsGathered;
    canvas.gray[static_cast<std::size_t>(labelY) * static_cast<std::size_t>(canvas.labelWidth) +
                static_cast<std::size_t>(labelX)] =
        static_cast<unsigned char>((canvas.sums[i] + count / 2) / count);
  }
}

// Whether any of scaled rows first..last lands on the label.
bool AnyRowShows(const ImageCanvas& canvas, long first, long last)
{
  const ImagePlacement& at = canvas.placement;
  const long labelSide = at.turned ? canvas.labelWidth : canvas.labelHeight;
  const long offset = at.turned ? at.left : at.top;
  return first <= last && offset + last >= 0 && offset + first < labelSide;
}

}  // namespace

std::size_t ImageCanvasBytes(long labelWidth, long labelHeight, unsigned sourceWidth)
{
  const std::size_t side = static_cast<std::size_t>(std::max(labelWidth, labelHeight));
  const std::size_t columns = std::min<std::size_t>(side, sourceWidth) + side;
  return static_cast<std::size_t>(labelWidth) * static_cast<std::size_t>(labelHeight) +
         columns * (2 * sizeof(std::uint32_t) + sizeof(std::uint64_t));
}

bool StartImageCanvas(ImageCanvas& canvas, long labelWidth, long labelHeight, unsigned sourceWidth,
                      unsigned sourceHeight, const ImagePlacement& placement)
{
  canvas = ImageCanvas{};
  if (labelWidth <= 0 || labelHeight <= 0 || sourceWidth == 0 || sourceHeight == 0 ||
      placement.width <= 0 || placement.height <= 0)
    return false;
  canvas.labelWidth = labelWidth;
  canvas.labelHeight = labelHeight;
  canvas.placement = placement;
  canvas.sourceWidth = sourceWidth;
  canvas.sourceHeight = sourceHeight;
  canvas.pictureWidth = placement.turned ? placement.height : placement.width;
  canvas.pictureHeight = placement.turned ? placement.width : placement.height;

  // The scaled columns that land on the label.
  if (placement.turned) {
    canvas.firstColumn = std::max(0L, canvas.pictureWidth + placement.top - labelHeight);
    canvas.lastColumn = std::min(canvas.pictureWidth, canvas.pictureWidth + placement.top);
  } else {
    canvas.firstColumn = std::max(0L, -placement.left);
    canvas.lastColumn = std::min(canvas.pictureWidth, labelWidth - placement.left);
  }
  const std::size_t labelBytes = static_cast<std::size_t>(labelWidth) * static_cast<std::size_t>(labelHeight);
  canvas.gray.reset(new (std::nothrow) unsigned char[labelBytes]);
  if (!canvas.gray)
    return false;
  std::memset(canvas.gray.get(), 255, labelBytes);
  const std::size_t columns = static_cast<std::size_t>(std::max(0L, canvas.lastColumn - canvas.firstColumn));
  canvas.columnStart.reset(new (std::nothrow) std::uint32_t[columns + 1]);
  canvas.columnEnd.reset(new (std::nothrow) std::uint32_t[columns + 1]);
  canvas.sums.reset(new (std::nothrow) std::uint64_t[columns + 1]());
  if (!canvas.columnStart || !canvas.columnEnd || !canvas.sums)
    return false;
  for (std::size_t i = 0; i < columns; ++i) {
    const long x = canvas.firstColumn + static_cast<long>(i);
    canvas.columnStart[i] = SourceStart(x, canvas.pictureWidth, sourceWidth);
    canvas.columnEnd[i] = SourceEnd(x, canvas.pictureWidth, sourceWidth);
  }
  return true;
}

void DrawImageRow(ImageCanvas& canvas, const unsigned char* row)
{
  if (canvas.rowsRead >= canvas.sourceHeight)
    return;
  const unsigned sourceRow = canvas.rowsRead++;
  const long columns = canvas.lastColumn - canvas.firstColumn;
  // The scaled rows are each made of whole source rows, in order: this one
  // belongs to the next unfinished scaled row.
  const long lastTouched = static_cast<long>(
      ((static_cast<std::uint64_t>(sourceRow) + 1) * static_cast<std::uint64_t>(canvas.pictureHeight) - 1) /
      canvas.sourceHeight);
  const bool shows = AnyRowShows(canvas, canvas.nextRow, std::min(lastTouched, canvas.pictureHeight - 1));
  if (shows) {
    for (long i = 0; i < columns; ++i) {
      std::uint64_t sum = 0;
      for (std::uint32_t x = canvas.columnStart[i]; x < canvas.columnEnd[i]; ++x)
        sum += row[x];
      canvas.sums[i] += sum;
    }
  }
  ++canvas.rowsGathered;
  // The scaled rows this source row ends: one when shrinking, one or more
  // when enlarging, none when the next scaled row needs more source rows.
  bool finished = false;
  while (canvas.nextRow < canvas.pictureHeight &&
         SourceEnd(canvas.nextRow, canvas.pictureHeight, canvas.sourceHeight) == sourceRow + 1) {
    if (AnyRowShows(canvas, canvas.nextRow, canvas.nextRow))
      FinishRow(canvas, canvas.nextRow);
    ++canvas.nextRow;
    finished = true;
  }
  if (finished) {
    std::fill(canvas.sums.get(), canvas.sums.get() + columns, std::uint64_t{0});
    canvas.rowsGathered = 0;
  }
}

bool ImageCanvasComplete(const ImageCanvas& canvas)
{
  return canvas.sourceHeight > 0 && canvas.rowsRead == canvas.sourceHeight;
}

const unsigned char* ImageCanvasRow(const ImageCanvas& canvas, long y)
{
  return canvas.gray.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas.labelWidth);
}
