#include "output/print_bitmap.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>

#include <cups/raster.h>

#include "filter/log.h"
#include "output/dots.h"
#include "output/raster_source.h"

namespace {

// Set by the SIGTERM handler; read between pages.
volatile std::sig_atomic_t g_cancelled = 0;

extern "C" void OnSigterm(int)
{
  g_cancelled = 1;
}

struct RasterCloser {
  void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};
using RasterPtr = std::unique_ptr<cups_raster_t, RasterCloser>;
using Buffer = std::unique_ptr<unsigned char[]>;

// The sizes of one page, in size_t so that no product can wrap.
struct PageGeometry {
  std::size_t lineBytes;    // cupsBytesPerLine: gray pixels per raster line
  std::size_t packedRow;    // bytes per packed row; the bitmap's width in bytes
  std::size_t stride;       // gray row stride: lineBytes rounded up to 8 pixels
  std::size_t rows;         // cupsHeight
  std::size_t grayBytes;    // stride x rows
  std::size_t packedBytes;  // packedRow x rows
};

// The page's buffers: gray rows as read, and the packed bitmap.
struct PageBuffers {
  Buffer gray;
  Buffer packed;
};

// Geometry of the page that header describes (both its sizes non-zero).
PageGeometry MeasurePage(const cups_page_header2_t& header)
{
  PageGeometry page{};
  page.lineBytes = header.cupsBytesPerLine;
  page.packedRow = (page.lineBytes + 7) / 8;
  page.stride = 8 * page.packedRow;
  page.rows = header.cupsHeight;
  page.grayBytes = page.stride * page.rows;
  page.packedBytes = page.packedRow * page.rows;
  return page;
}

// Allocates both buffers of a page, the packed one zeroed; fails for a page
// over kMaxPageBytes. Gray memory is left untouched until rows are read into
// it, so a header that lies about its size costs no more than its data.
bool AllocatePage(const PageGeometry& page, PageBuffers& buffers)
{
  if (page.rows > kMaxPageBytes / page.stride)
    return false;
  buffers.gray.reset(new (std::nothrow) unsigned char[page.grayBytes]);
  buffers.packed.reset(new (std::nothrow) unsigned char[page.packedBytes]());
  return buffers.gray && buffers.packed;
}

// Reads the page's raster lines into gray, each padded white to the stride.
// Returns how many whole lines were read: the first line that cannot be read
// ends the page, and it and the rows after it print white. A cancelled job
// stops reading at once.
std::size_t ReadPageRows(cups_raster_t* raster, const PageGeometry& page, unsigned char* gray)
{
  const unsigned lineBytes = static_cast<unsigned>(page.lineBytes);
  for (std::size_t row = 0; row < page.rows; ++row) {
    unsigned char* line = gray + row * page.stride;
    if (g_cancelled || cupsRasterReadPixels(raster, line, lineBytes) == 0)
      return row;
    std::fill(line + page.lineBytes, line + page.stride, 0xFF);
  }
  return page.rows;
}

// Writes the page's setup commands, SIZE to CLS.
void WriteSetup(const LabelDoc& doc)
{
  std::printf("SIZE %dmm,%dmm\r\n", doc.width, doc.height);
  if (doc.mediaTracking == 0)
    std::fputs("GAP 0.000,0.000\r\n", stdout);
  else if (doc.mediaTracking == 1 || doc.mediaTracking == 2)
    std::fputs("GAP 0.120,0.000\r\n", stdout);
  std::printf("SPEED %d\r\n", doc.speed);
  std::printf("DENSITY %d\r\n", doc.darkness);
  std::fputs("DIRECTION 0,0\r\n", stdout);
  std::printf("REFERENCE %d,%d\r\n", doc.referenceX, doc.referenceY);
  std::fputs("OFFSET 0.000\r\n", stdout);
  std::fputs("SHIFT 0\r\n", stdout);
  std::fputs("SET PEEL OFF\r\n", stdout);
  std::fputs("SET CUTTER OFF\r\n", stdout);
  std::fputs("SET PARTIAL_CUTTER OFF\r\n", stdout);
  std::fputs("SET TEAR ON\r\n", stdout);
  std::fputs("CLS\r\n", stdout);
}

// Writes the BITMAP command: head, the packed rows inverted (a 0 bit is a
// dot to the printer), CR LF.
void WriteBitmap(const LabelDoc& doc, const PageGeometry& page, unsigned char* packed)
{
  std::printf("BITMAP %d,%d,%d,%d,1,", doc.horizontal, doc.vertical,
              static_cast<int>(page.packedRow), static_cast<int>(page.rows));
  InvertBytes(packed, page.packedBytes);
  std::fwrite(packed, 1, page.packedBytes, stdout);
  std::fputs("\r\n", stdout);
}

// Converts and writes one page whose header has been accepted.
PrintResult PrintPage(const LabelDoc& doc, cups_raster_t* raster, const cups_page_header2_t& header)
{
  const PageGeometry page = MeasurePage(header);
  PageBuffers buffers;
  if (!AllocatePage(page, buffers)) {
    std::fputs("ERROR: Unable to allocate memory\n", stderr);
    return kPrintOutOfMemory;
  }

  const std::size_t rowsRead = ReadPageRows(raster, page, buffers.gray.get());
  if (g_cancelled)
    return kPrintCancelled;  // nothing of this page has been written
  WriteSetup(doc);
  // Rows not read stay zero in the packed buffer: white, as the printer gets them.
  Gray2Bytes(buffers.gray.get(), buffers.packed.get(), static_cast<int>(page.packedRow),
             static_cast<int>(rowsRead));
  WriteBitmap(doc, page, buffers.packed.get());
  std::printf("PRINT 1,%d\r\n", static_cast<int>(header.NumCopies));
  std::fflush(stdout);
  return kPrintDone;
}

}  // namespace

void Gray2Bytes(const unsigned char* gray, unsigned char* packed, int bytesPerRow, int rows)
{
  WriteLog("Gray2Bytes: Enter function\r\n");
  // Rows are contiguous in both buffers (gray stride is 8 x bytesPerRow), so
  // the page packs as one run.
  if (bytesPerRow > 0 && rows > 0)
    PackDots(gray, packed, static_cast<std::size_t>(bytesPerRow) * static_cast<std::size_t>(rows));
  WriteLog("Gray2Bytes: Exit function11\r\n");
}

PrintResult print_bitmap(const LabelDoc& doc, cups_file_t* input)
{
  auto source = std::make_unique<RasterSource>();
  source->fd = cupsFileNumber(input);
  RasterPtr raster(cupsRasterOpenIO(ReadRasterSource, source.get(), CUPS_RASTER_READ));
  if (!raster)
    return kPrintDone;

  int page = 0;
  cups_page_header2_t header;
  while (!g_cancelled && cupsRasterReadHeader2(raster.get(), &header)) {
    if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0)
      break;
    ++page;
    std::fprintf(stderr, "PAGE: %d %d\n", page, static_cast<int>(header.NumCopies));
    const PrintResult result = PrintPage(doc, raster.get(), header);
    if (result != kPrintDone)
      return result;
  }
  return g_cancelled ? kPrintCancelled : kPrintDone;
}

void WatchForCancel()
{
  struct sigaction action {};
  action.sa_handler = OnSigterm;
  sigemptyset(&action.sa_mask);
  // Restarted system calls: a write to the backend interrupted by the signal
  // still completes, so the block under way goes out whole.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}
