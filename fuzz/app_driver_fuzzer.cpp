// Fuzz target: the printer application driver's page logic (label_job),
// as PAPPL's raster callbacks drive it, without a server. The first byte
// chooses the job: bit 0 dithering, bit 2 how pages arrive, bits 4-7
// copies - 1. The rest is either a raster stream read with libcups (bit 2
// clear), each page started from its header and fed its lines, or (bit 2
// set) a page header taken as raw bytes followed by its lines, so that
// headers libcups would refuse reach the page logic too. Every block the
// logic reports written must be one whole label that the stream parser
// reads back with the page's size.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <cups/raster.h>

#include "app/label_job.h"
#include "fuzz/label_job_input.h"
#include "fuzz/sink.h"
#include "tools/preview/label_stream.h"

namespace {

// Collects the command bytes written.
bool Collect(void* context, const void* data, std::size_t length)
{
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), length);
  return true;
}

// Ends the page and checks what was written: a page the logic accepted
// is exactly one more label, its bitmap the page's size.
void EndAndCheck(LabelJob& job, std::string& out)
{
  const std::size_t before = out.size();
  const std::size_t packedRow = job.run.page.geometry.packedRow;
  const std::size_t rows = job.run.page.geometry.rows;
  std::string why;
  const bool written = EndJobPage(job, LabelSink{Collect, &out}, why);
  if (!written) {
    if (out.size() != before || why.empty())
      __builtin_trap();  // a refused page wrote bytes, or said nothing
    return;
  }
  const std::string_view block = std::string_view(out).substr(before);
  if (packedRow > static_cast<std::size_t>(kMaxBitmapWidthBytes) ||
      rows > static_cast<std::size_t>(kMaxBitmapRows) || packedRow * rows > kMaxBitmapBytes) {
    // Wider or longer than the stream parser reads (the label writer takes
    // any page under the 256 MiB ceiling): the block holds the whole bitmap
    // and ends with its PRINT line.
    const std::string print = "\r\nPRINT 1," + std::to_string(job.copies) + "\r\n";
    if (block.size() < packedRow * rows + print.size() ||
        block.substr(block.size() - print.size()) != print || block.substr(0, 5) != "SIZE ")
      __builtin_trap();
    out.resize(before);
    return;
  }
  const ParsedStream stream = ParseLabelStream(block);
  if (stream.error || stream.labels.size() != 1 || stream.labels[0].bitmaps.size() != 1 ||
      stream.labels[0].bitmaps[0].widthBytes != static_cast<long>(packedRow) ||
      stream.labels[0].bitmaps[0].rows != static_cast<long>(rows) ||
      stream.labels[0].copies != job.copies)
    __builtin_trap();
  out.resize(before);  // keep memory flat across pages
}

// Pages of a raster stream read with libcups.
void RunRasterStream(LabelJob& job, const uint8_t* data, size_t size)
{
  const int fd = MemoryFile(data, size);
  if (fd < 0)
    return;
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  if (raster == nullptr) {
    close(fd);
    return;
  }
  std::string out;
  std::vector<unsigned char> line;
  cups_page_header2_t header;
  for (unsigned page = 1; page <= 8 && cupsRasterReadHeader2(raster, &header); ++page) {
    std::string why;
    if (!StartJobPage(job, header, page, why)) {
      if (why.empty())
        __builtin_trap();
      break;
    }
    line.resize(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) !=
          header.cupsBytesPerLine)
        break;
      if (!TakeJobLine(job, y, line.data()))
        __builtin_trap();
    }
    EndAndCheck(job, out);
  }
  cupsRasterClose(raster);
  close(fd);
}

// One page from a raw header and the lines that follow it.
void RunRawHeader(LabelJob& job, const uint8_t* data, size_t size)
{
  cups_page_header2_t header;
  if (size < sizeof header)
    return;
  std::memcpy(&header, data, sizeof header);
  data += sizeof header;
  size -= sizeof header;
  std::string why;
  if (!StartJobPage(job, header, 1, why)) {
    if (why.empty() || job.pageStarted)
      __builtin_trap();
    return;
  }
  const std::size_t lineBytes = job.run.page.geometry.lineBytes;
  for (std::size_t y = 0; y < job.run.page.geometry.rows && size >= lineBytes; ++y) {
    if (!TakeJobLine(job, y, data))
      __builtin_trap();
    data += lineBytes;
    size -= lineBytes;
  }
  if (TakeJobLine(job, job.run.page.geometry.rows, data))
    __builtin_trap();  // a line past the page's end is refused
  std::string out;
  EndAndCheck(job, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  const uint8_t control = data[0];
  LabelJob job = FuzzLabelJob(control);
  StandardStreamsToSink sink;
  if ((control & 4) != 0)
    RunRawHeader(job, data + 1, size - 1);
  else
    RunRasterStream(job, data + 1, size - 1);
  return 0;
}
