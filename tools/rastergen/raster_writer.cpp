/*
 * Builds CUPS raster streams in memory: libcups writes through a callback that appends to a
 * string. WriteRaster makes a header and a pixel buffer for each page and hands both lists to
 * WriteRawRaster, which pairs them by index. RefusedHeader starts from the gray header and
 * replaces the fields that depend on depth and color.
 */
#include "tools/rastergen/raster_writer.h"

#include <cstring>
#include <memory>

namespace {

struct RasterCloser {
  void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};

// cups_raster_iocb_t that appends everything written to a std::string.
ssize_t AppendToString(void* context, unsigned char* buffer, size_t length)
{
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), length);
  // Returning the full length tells libcups that nothing was left unwritten.
  return static_cast<ssize_t>(length);
}

}  // namespace

GrayPage WhitePage(unsigned bytesPerLine, unsigned height, unsigned copies)
{
  GrayPage page;
  page.bytesPerLine = bytesPerLine;
  page.height = height;
  page.copies = copies;
  // The cast widens the product before it could wrap in unsigned arithmetic.
  page.pixels.assign(static_cast<size_t>(bytesPerLine) * height, 255);
  return page;
}

cups_page_header2_t GrayHeader(const GrayPage& page)
{
  cups_page_header2_t header;
  // Fields not set below stay zero instead of holding stack garbage.
  std::memset(&header, 0, sizeof header);
  std::strcpy(header.MediaClass, "PwgRaster");
  header.HWResolution[0] = header.HWResolution[1] = page.dpi;
  // PageSize is in points, 72 to the inch, rounded down: 812 pixels at 203 dpi give 288. dpi must
  // not be zero.
  header.PageSize[0] = page.bytesPerLine * 72 / page.dpi;
  header.PageSize[1] = page.height * 72 / page.dpi;
  header.NumCopies = page.copies;
  header.cupsWidth = page.bytesPerLine;
  header.cupsHeight = page.height;
  header.cupsBitsPerColor = 8;
  header.cupsBitsPerPixel = 8;
  header.cupsBytesPerLine = page.bytesPerLine;
  header.cupsColorOrder = CUPS_ORDER_CHUNKED;
  header.cupsColorSpace = CUPS_CSPACE_W;
  header.cupsNumColors = 1;
  return header;
}

std::string WriteRawRaster(const std::vector<cups_page_header2_t>& headers,
                           const std::vector<std::vector<unsigned char>>& rows, cups_mode_t mode)
{
  std::string stream;
  std::unique_ptr<cups_raster_t, RasterCloser> raster(cupsRasterOpenIO(AppendToString, &stream, mode));
  for (size_t i = 0; i < headers.size(); ++i) {
    // Copied because libcups takes non-const pointers, while the caller's headers and rows are
    // const.
    cups_page_header2_t header = headers[i];
    cupsRasterWriteHeader2(raster.get(), &header);
    // A header with no rows entry, or an empty one, is written without pixels.
    if (i < rows.size() && !rows[i].empty()) {
      std::vector<unsigned char> data = rows[i];
      cupsRasterWritePixels(raster.get(), data.data(), static_cast<unsigned>(data.size()));
    }
  }
  // Closed before the return, so that whatever libcups writes on closing is already in the string.
  raster.reset();
  return stream;
}

std::string WriteRaster(const std::vector<GrayPage>& pages, cups_mode_t mode)
{
  std::vector<cups_page_header2_t> headers;
  std::vector<std::vector<unsigned char>> rows;
  for (const GrayPage& page : pages) {
    headers.push_back(GrayHeader(page));
    rows.push_back(page.pixels);
  }
  return WriteRawRaster(headers, rows, mode);
}

cups_page_header2_t RefusedHeader(const GrayPage& page, const RefusedPageKind& kind)
{
  cups_page_header2_t header = GrayHeader(page);
  header.cupsBitsPerColor = kind.bitsPerColor;
  header.cupsBitsPerPixel = kind.bitsPerPixel;
  header.cupsColorSpace = kind.space;
  header.cupsColorOrder = kind.order;
  // The line length in bytes stays that of page, so the width shrinks as depth grows: 812 bytes
  // hold 6496 pixels at 1 bit but 270 at 24 bits.
  header.cupsWidth = page.bytesPerLine * 8 / kind.bitsPerPixel;
  header.cupsNumColors = kind.bitsPerPixel / kind.bitsPerColor;
  return header;
}
