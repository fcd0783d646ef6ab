#include "output/label_writer.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "output/dots.h"

namespace {

// White packed bytes, sent for the rows of a page that were never packed.
constexpr std::array<unsigned char, 16 * 1024> MakeWhite()
{
  std::array<unsigned char, 16 * 1024> white{};
  white.fill(0xFF);
  return white;
}
constexpr std::array<unsigned char, 16 * 1024> kWhite = MakeWhite();

// Room for the text before the bitmap data, whatever its numbers (under 300 bytes).
constexpr std::size_t kHeadCapacity = 512;

// Writes all of data to the descriptor, resuming short and interrupted writes.
bool WriteDescriptor(void* context, const void* data, std::size_t length)
{
  DescriptorSink& sink = *static_cast<DescriptorSink*>(context);
  if (sink.error != 0)
    return false;
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = write(sink.fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      sink.error = errno;
      return false;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Appends printf-formatted text to buffer at used; returns the new length.
__attribute__((format(printf, 3, 4))) std::size_t Append(char* buffer, std::size_t used,
                                                          const char* format, ...)
{
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer + used, kHeadCapacity - used, format, args);
  va_end(args);
  return used + static_cast<std::size_t>(n);
}

// The text of the block before the bitmap data: SIZE to CLS and the BITMAP head.
std::size_t FormatHead(char (&text)[kHeadCapacity], const LabelDoc& doc, const PageGeometry& page)
{
  std::size_t n = Append(text, 0, "SIZE %dmm,%dmm\r\n", doc.width, doc.height);
  if (doc.mediaTracking == 0)
    n = Append(text, n, "GAP 0.000,0.000\r\n");
  else if (doc.mediaTracking == 1 || doc.mediaTracking == 2)
    n = Append(text, n, "GAP 0.120,0.000\r\n");
  n = Append(text, n, "SPEED %d\r\nDENSITY %d\r\nDIRECTION 0,0\r\nREFERENCE %d,%d\r\n", doc.speed,
             doc.darkness, doc.referenceX, doc.referenceY);
  n = Append(text, n,
             "OFFSET 0.000\r\nSHIFT 0\r\nSET PEEL OFF\r\nSET CUTTER OFF\r\n"
             "SET PARTIAL_CUTTER OFF\r\nSET TEAR ON\r\nCLS\r\n");
  return Append(text, n, "BITMAP %d,%d,%d,%d,1,", doc.horizontal, doc.vertical,
                static_cast<int>(page.packedRow), static_cast<int>(page.rows));
}

// Writes count white bytes (no dots) to sink.
bool WriteWhite(const LabelSink& sink, std::size_t count)
{
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = count - done < kWhite.size() ? count - done : kWhite.size();
    if (!sink.write(sink.context, kWhite.data(), n))
      return false;
    done += n;
  }
  return true;
}

}  // namespace

LabelSink SinkFor(DescriptorSink& sink)
{
  return LabelSink{WriteDescriptor, &sink};
}

PageGeometry MeasurePage(std::size_t lineBytes, std::size_t rows)
{
  PageGeometry page;
  page.lineBytes = lineBytes;
  page.packedRow = lineBytes / 8 + (lineBytes % 8 != 0);
  page.rows = rows;
  page.packedBytes = page.packedRow * rows;  // at most kMaxPageBytes / 8 once checked
  return page;
}

bool StartLabelPage(LabelPage& page, const PageGeometry& geometry)
{
  if (geometry.packedRow == 0 || geometry.rows == 0 || geometry.packedRow > kMaxPageBytes / 8 ||
      geometry.rows > kMaxPageBytes / (8 * geometry.packedRow)) {
    page = LabelPage{};
    return false;
  }
  // The previous page's buffer serves when it is large enough: a fresh one
  // per page would have its memory given back and faulted in again.
  if (page.capacity < geometry.packedBytes) {
    page = LabelPage{};
    page.packed = AllocateBytes(geometry.packedBytes);
    if (!page.packed)
      return false;
    page.capacity = geometry.packedBytes;
  }
  // Rows are made white only as far as they are reached, and the writer
  // sends white for the rest: a row is never filled twice.
  page.geometry = geometry;
  page.rowsStarted = 0;
  return true;
}

unsigned char* LabelRow(LabelPage& page, std::size_t row)
{
  unsigned char* const bytes = page.packed.get();
  const std::size_t width = page.geometry.packedRow;
  if (row > page.rowsStarted)
    std::memset(bytes + page.rowsStarted * width, 0xFF, (row - page.rowsStarted) * width);
  if (row >= page.rowsStarted)
    page.rowsStarted = row + 1;
  return bytes + row * width;
}

void PackLabelLine(LabelPage& page, std::size_t row, const unsigned char* gray)
{
  PackRow(gray, page.geometry.lineBytes, LabelRow(page, row), 0xFF);
}

bool WriteLabel(const LabelSink& sink, const LabelDoc& doc, const LabelPage& page, int copies)
{
  char head[kHeadCapacity];
  const std::size_t headLength = FormatHead(head, doc, page.geometry);
  char tail[64];
  const int tailLength = std::snprintf(tail, sizeof tail, "\r\nPRINT 1,%d\r\n", copies);
  const std::size_t started = page.rowsStarted * page.geometry.packedRow;
  return sink.write(sink.context, head, headLength) &&
         (started == 0 || sink.write(sink.context, page.packed.get(), started)) &&
         WriteWhite(sink, page.geometry.packedBytes - started) &&
         sink.write(sink.context, tail, static_cast<std::size_t>(tailLength));
}
