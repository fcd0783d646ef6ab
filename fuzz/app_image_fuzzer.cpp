// Fuzz target: PNG and JPEG documents read a row at a time onto a label, as
// the printer application prints them. The first byte chooses the reader
// (bit 0: JPEG), the scaling (bits 1-2) and the label (bits 3-7: its width
// and length in 32-dot steps); the rest is the file. Every picture is
// either drawn whole (every row taken, the label's every byte set) or
// refused with a reason; pictures over 2048 x 2048 pixels are refused first,
// as the server refuses those over its image limit.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/decode_memory.h"
#include "app/image_canvas.h"
#include "app/image_fit.h"
#include "app/jpeg_document.h"
#include "app/png_document.h"

namespace {

// The largest picture the target decodes, in pixels: enough to reach
// every path, small enough for the fuzzer's time limit.
constexpr std::size_t kMaxPixels = std::size_t{2048} * 2048;

// A file holding data, named by /proc/self/fd; closed when it goes.
struct MemoryFile {
  int fd = -1;
  ~MemoryFile()
  {
    if (fd >= 0)
      close(fd);
  }
};

// Checks the outcome of one picture: drawn whole, or refused with a reason.
void Check(bool drawn, const ImageCanvas& canvas, const std::string& why)
{
  if (!drawn) {
    if (why.empty())
      __builtin_trap();  // refused without a reason
    return;
  }
  if (!ImageCanvasComplete(canvas))
    __builtin_trap();  // drawn without every row
}

// Decodes the picture in path onto a label, as the driver does.
void DrawPicture(const std::string& path, bool jpeg, ImageScaling scaling, long labelWidth,
                 long labelHeight)
{
  std::string why;
  PngReaderHandle png;
  JpegReaderHandle jpg;
  unsigned width = 0, height = 0;
  if (jpeg) {
    if (!(jpg = OpenJpegDocument(path, why)))
      return Check(false, ImageCanvas{}, why);
    width = jpg->width;
    height = jpg->height;
  } else {
    if (!(png = OpenPngDocument(path, why)))
      return Check(false, ImageCanvas{}, why);
    width = png->width;
    height = png->height;
  }
  if (width == 0 || height == 0 || width > kMaxPixels / height)
    return;
  const ImagePlacement placement = PlaceImage(width, height, labelWidth, labelHeight, scaling);
  if (placement.width <= 0 || placement.height <= 0)
    __builtin_trap();  // a picture and a label of some size give a placement
  const std::size_t readerBytes = jpeg ? JpegReadingBytes(*jpg) : PngReadingBytes(*png);
  if (readerBytes > kDecodeMemory)
    return;  // the server refuses it as too large to decode
  unsigned sourceWidth = width, sourceHeight = height;
  if (jpeg) {
    const long pictureWidth = placement.turned ? placement.height : placement.width;
    const long pictureHeight = placement.turned ? placement.width : placement.height;
    if (!StartJpegDocument(*jpg, pictureWidth, pictureHeight, readerBytes, why))
      return Check(false, ImageCanvas{}, why);
    sourceWidth = jpg->outputWidth;
    sourceHeight = jpg->outputHeight;
  }
  ImageCanvas canvas;
  if (!StartImageCanvas(canvas, labelWidth, labelHeight, sourceWidth, sourceHeight, placement))
    __builtin_trap();
  const bool drawn = jpeg ? DrawJpegDocument(*jpg, canvas, why) : DrawPngDocument(*png, canvas, why);
  Check(drawn, canvas, why);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  const bool jpeg = (data[0] & 1) != 0;
  const ImageScaling scalings[] = {ImageScaling::kFit, ImageScaling::kFill, ImageScaling::kNone,
                                   ImageScaling::kFitIfLarger};
  const ImageScaling scaling = scalings[(data[0] >> 1) & 3];
  const long labelWidth = 32 * (1 + ((data[0] >> 3) & 3));
  const long labelHeight = 32 * (1 + (data[0] >> 5));
  MemoryFile file;
  file.fd = memfd_create("picture", MFD_CLOEXEC);
  if (file.fd < 0)
    return 0;
  for (std::size_t at = 1; at < size;) {
    const ssize_t n = write(file.fd, data + at, size - at);
    if (n <= 0)
      return 0;
    at += static_cast<std::size_t>(n);
  }
  DrawPicture("/proc/self/fd/" + std::to_string(file.fd), jpeg, scaling, labelWidth, labelHeight);
  return 0;
}
