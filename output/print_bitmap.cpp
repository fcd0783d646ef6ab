#include "output/print_bitmap.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>

#include <cups/raster.h>

#include "output/byte_buffer.h"
#include "output/page_path.h"
#include "output/raster_source.h"

namespace {

// Names of the color spaces a raster header may give, by number.
const char* ColorSpaceName(unsigned space)
{
  static constexpr const char* kNames[] = {
      "W",     "RGB",    "RGBA",  "K",     "CMY",    "YMC",   "CMYK", "YMCK", "KCMY", "KCMYcm",
      "GMCK",  "GMCS",   "WHITE", "GOLD",  "SILVER", "CIEXYZ", "CIELab", "RGBW", "SW",  "sRGB",
      "AdobeRGB"};
  return space < std::size(kNames) ? kNames[space] : nullptr;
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

// The filter's page policy: W and SW pages only (its PPD asks for W), a
// page cut short prints what came, the threshold alone.
constexpr PagePolicy kFilterPolicy{false, false, Rendering::kThreshold};

// Whether the job has been cancelled.
bool Cancelled(const PageLoopIo& io)
{
  return io.cancelled != nullptr && *io.cancelled != 0;
}

// Where a page's lines come from: for a stream without compression, the
// read buffer itself; for a compressed one, this reader's decoder, or
// libcups, which decodes them into a line buffer.
struct LineReader {
  cups_raster_t* raster;
  RasterSource* source;
  bool direct;        // the stream is not compressed: lines are taken from source
  bool decoding;      // the page's lines are decoded here
  bool libcupsRead;   // libcups has read lines: it reads ahead, so it reads the rest
  bool repeated;      // the decoder's last line was the line before again
  CompressedPage page;
};

// Reads one raster line for the page path: where it was read when the
// stream is not compressed, else decoded into line; null once none can be.
const unsigned char* ReadRasterRow(void* context, unsigned char* line, std::size_t bytes)
{
  LineReader& reader = *static_cast<LineReader*>(context);
  if (reader.direct)
    return NextRasterBytes(*reader.source, bytes, line);
  if (reader.decoding)
    return NextCompressedLine(*reader.source, reader.page, line, reader.repeated);
  reader.libcupsRead = true;
  return cupsRasterReadPixels(reader.raster, line, static_cast<unsigned>(bytes)) != 0 ? line
                                                                                      : nullptr;
}

// Whether the compressed stream codes the line just read as a repeat of the
// line before it.
bool RasterRowRepeats(void* context)
{
  LineReader& reader = *static_cast<LineReader*>(context);
  if (reader.decoding)
    return reader.repeated;
  return NextLineRepeats(reader.source->groups);
}

}  // namespace

PrintResult print_bitmap(const LabelDoc& doc, cups_file_t* input, const PageLoopIo& io)
{
  // Its buffer is left uninitialised: it is filled by reads, not zeroed first.
  std::unique_ptr<RasterSource, FreeMemory> source(
      static_cast<RasterSource*>(std::malloc(sizeof(RasterSource))));
  if (!source) {
    std::fputs("ERROR: Unable to allocate memory\n", io.status);
    return kPrintOutOfMemory;
  }
  static_assert(std::is_trivially_destructible_v<RasterSource>);
  new (source.get()) RasterSource;
  OpenRasterSource(*source, cupsFileNumber(input));
  RasterPtr raster(cupsRasterOpenIO(ReadRasterSource, source.get(), CUPS_RASTER_READ));
  if (!raster)
    return kPrintDone;

  // Without compression a page's lines follow its header as they are, and
  // libcups reads no further than it is asked, so they are packed where
  // they were read.
  LineReader reader{raster.get(), source.get(), RasterSourceIsUncompressed(*source), false, false, false, {}};
  int pageNumber = 0;
  PageRun run;
  const RowSource rows{ReadRasterRow, &reader, reader.direct ? nullptr : RasterRowRepeats};
  cups_page_header2_t header;
  while (!Cancelled(io) && cupsRasterReadHeader2(raster.get(), &header)) {
    StartLineGroupPage(source->groups);
    if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0)
      break;
    reader.decoding = !reader.direct && !reader.libcupsRead &&
                      StartCompressedPage(*source, reader.page, header);
    ++pageNumber;
    std::fprintf(io.status, "PAGE: %d %d\n", pageNumber, static_cast<int>(header.NumCopies));
    switch (PrintRasterPage(run, header, kFilterPolicy, rows, io.out, doc,
                            static_cast<int>(header.NumCopies), io.cancelled, io.log)) {
      case PageStatus::kPrinted:
      case PageStatus::kCutShort:  // not refused by this policy
        break;
      case PageStatus::kNotGray:
        ReportUnsupported(header, io.status);
        return kPrintUnsupported;
      case PageStatus::kEmpty:
      case PageStatus::kTooLarge:
      case PageStatus::kOutOfMemory:
        std::fputs("ERROR: Unable to allocate memory\n", io.status);
        return kPrintOutOfMemory;
      case PageStatus::kCancelled:
        return kPrintCancelled;  // nothing of this page has been written
      case PageStatus::kWriteFailed:
        return kPrintWriteFailed;
    }
  }
  return Cancelled(io) ? kPrintCancelled : kPrintDone;
}
