#include "output/print_bitmap.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include <cups/raster.h>

#include "output/dots.h"
#include "output/raster_source.h"

namespace {

struct RasterCloser {
  void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};
using RasterPtr = std::unique_ptr<cups_raster_t, RasterCloser>;

// Names of the color spaces a raster header may give, by number.
const char* ColorSpaceName(unsigned space)
{
  static constexpr const char* kNames[] = {
      "W",     "RGB",    "RGBA",  "K",     "CMY",    "YMC",   "CMYK", "YMCK", "KCMY", "KCMYcm",
      "GMCK",  "GMCS",   "WHITE", "GOLD",  "SILVER", "CIEXYZ", "CIELab", "RGBW", "SW",  "sRGB",
      "AdobeRGB"};
  return space < std::size(kNames) ? kNames[space] : nullptr;
}

// The number an enumerated header field holds. A raster may hold any value
// there, not only the enumeration's, so it is read as a plain number.
template <typename Enum>
unsigned RawValue(const Enum& field)
{
  static_assert(sizeof(Enum) == sizeof(unsigned));
  unsigned value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

// Whether a page is what the loop reads: one 8-bit gray channel a pixel.
bool IsEightBitGray(const cups_page_header2_t& header)
{
  const unsigned space = RawValue(header.cupsColorSpace);
  return header.cupsBitsPerColor == 8 && header.cupsBitsPerPixel == 8 &&
         (space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW) &&
         RawValue(header.cupsColorOrder) == CUPS_ORDER_CHUNKED;
}

// Refuses a page of another kind with a line saying what its header says.
void ReportUnsupported(const cups_page_header2_t& header, std::FILE* status)
{
  static constexpr const char* kOrders[] = {"chunked", "banded", "planar"};
  const unsigned space = RawValue(header.cupsColorSpace), order = RawValue(header.cupsColorOrder);
  std::fprintf(status, "ERROR: Unsupported raster data: cupsBitsPerColor=%u cupsBitsPerPixel=%u ",
               header.cupsBitsPerColor, header.cupsBitsPerPixel);
  if (ColorSpaceName(space) != nullptr)
    std::fprintf(status, "cupsColorSpace=%s ", ColorSpaceName(space));
  else
    std::fprintf(status, "cupsColorSpace=%u ", space);
  if (order < std::size(kOrders))
    std::fprintf(status, "cupsColorOrder=%s\n", kOrders[order]);
  else
    std::fprintf(status, "cupsColorOrder=%u\n", order);
}

// Whether the job has been cancelled.
bool Cancelled(const PageLoopIo& io)
{
  return io.cancelled != nullptr && *io.cancelled != 0;
}

// Reads the page's raster lines, packing each into page as it arrives.
// The first line that cannot be read ends the page: it and the rows after
// it print white. A cancelled job stops reading at once.
void ReadPageLines(cups_raster_t* raster, LabelPage& page, unsigned char* line,
                          const PageLoopIo& io)
{
  const std::size_t rows = page.geometry.rows;
  const unsigned lineBytes = static_cast<unsigned>(page.geometry.lineBytes);
  for (std::size_t row = 0; row < rows; ++row) {
    if (Cancelled(io) || cupsRasterReadPixels(raster, line, lineBytes) == 0)
      return;
    PackLabelLine(page, row, line);
  }
}

// The buffers of the page under way: its packed bitmap and one raster line.
// They serve the next page too when it is no larger.
struct PageBuffers {
  LabelPage page;
  std::unique_ptr<unsigned char[]> line;
  std::size_t lineCapacity = 0;
};

// Readies buffers for a page of geometry; false when they cannot be had.
bool StartPage(PageBuffers& buffers, const PageGeometry& geometry)
{
  if (!StartLabelPage(buffers.page, geometry))
    return false;
  if (buffers.lineCapacity < geometry.lineBytes) {
    buffers.line.reset(new (std::nothrow) unsigned char[geometry.lineBytes]);
    buffers.lineCapacity = buffers.line ? geometry.lineBytes : 0;
  }
  return buffers.line != nullptr;
}

// Reads, packs and writes one page whose header has been accepted. Both of
// the page's buffers are had before any of its bytes is written.
PrintResult PrintPage(const LabelDoc& doc, cups_raster_t* raster, const cups_page_header2_t& header,
                      PageBuffers& buffers, const PageLoopIo& io)
{
  const PageGeometry geometry = MeasurePage(header.cupsBytesPerLine, header.cupsHeight);
  if (!StartPage(buffers, geometry)) {
    std::fputs("ERROR: Unable to allocate memory\n", io.status);
    return kPrintOutOfMemory;
  }
  LabelPage& page = buffers.page;

  LogTo(io.log, LogLevel::kDebug, "Gray2Bytes: Enter function\r\n");
  ReadPageLines(raster, page, buffers.line.get(), io);
  LogTo(io.log, LogLevel::kDebug, "Gray2Bytes: Exit function11\r\n");
  if (Cancelled(io))
    return kPrintCancelled;  // nothing of this page has been written
  if (!WriteLabel(io.out, doc, page, static_cast<int>(header.NumCopies)))
    return kPrintWriteFailed;
  return kPrintDone;
}

}  // namespace

PrintResult print_bitmap(const LabelDoc& doc, cups_file_t* input, const PageLoopIo& io)
{
  // Left uninitialised: the buffer is filled by reads, not zeroed first.
  std::unique_ptr<RasterSource> source(new (std::nothrow) RasterSource);
  if (!source) {
    std::fputs("ERROR: Unable to allocate memory\n", io.status);
    return kPrintOutOfMemory;
  }
  OpenRasterSource(*source, cupsFileNumber(input));
  RasterPtr raster(cupsRasterOpenIO(ReadRasterSource, source.get(), CUPS_RASTER_READ));
  if (!raster)
    return kPrintDone;

  int pageNumber = 0;
  PageBuffers buffers;
  cups_page_header2_t header;
  while (!Cancelled(io) && cupsRasterReadHeader2(raster.get(), &header)) {
    if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0)
      break;
    ++pageNumber;
    std::fprintf(io.status, "PAGE: %d %d\n", pageNumber, static_cast<int>(header.NumCopies));
    if (!IsEightBitGray(header)) {
      ReportUnsupported(header, io.status);
      return kPrintUnsupported;
    }
    const PrintResult result = PrintPage(doc, raster.get(), header, buffers, io);
    if (result != kPrintDone)
      return result;
  }
  return Cancelled(io) ? kPrintCancelled : kPrintDone;
}
