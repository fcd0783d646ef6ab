#include "app/label_job.h"

#include <cstring>
#include <new>

#include "output/dither.h"

Rendering RenderingFor(bool photoContent, bool highQuality, const char* format)
{
  const bool jpeg = format != nullptr && std::strcmp(format, "image/jpeg") == 0;
  return photoContent || highQuality || jpeg ? Rendering::kDither : Rendering::kThreshold;
}

bool IsEightBitGray(const cups_page_header2_t& header)
{
  return header.cupsBitsPerColor == 8 && header.cupsBitsPerPixel == 8 &&
         header.cupsColorOrder == CUPS_ORDER_CHUNKED &&
         (header.cupsColorSpace == CUPS_CSPACE_SW || header.cupsColorSpace == CUPS_CSPACE_W ||
          header.cupsColorSpace == CUPS_CSPACE_K);
}

bool StartJobPage(LabelJob& job, const cups_page_header2_t& header, unsigned page,
                  std::string& why)
{
  job.page = LabelPage{};
  job.pageNumber = page;
  job.linesTaken = 0;
  if (!IsEightBitGray(header)) {
    why = "Page " + std::to_string(page) + " is not 8-bit gray raster (" +
          std::to_string(header.cupsBitsPerPixel) + " bits per pixel, color space " +
          std::to_string(header.cupsColorSpace) + ").";
    return false;
  }
  // One byte a pixel: the line holds at least the header's width.
  if (header.cupsBytesPerLine < header.cupsWidth) {
    why = "Page " + std::to_string(page) + " has " + std::to_string(header.cupsBytesPerLine) +
          " bytes a line for " + std::to_string(header.cupsWidth) + " pixels.";
    return false;
  }
  const PageGeometry geometry = MeasurePage(header.cupsBytesPerLine, header.cupsHeight);
  if (geometry.rows == 0 || geometry.lineBytes == 0) {
    why = "Page " + std::to_string(page) + " is empty (" + std::to_string(header.cupsWidth) +
          " x " + std::to_string(header.cupsHeight) + " pixels).";
    return false;
  }
  if (!StartLabelPage(job.page, geometry)) {
    why = "Page " + std::to_string(page) + " (" + std::to_string(header.cupsWidth) + " x " +
          std::to_string(header.cupsHeight) +
          " pixels) is too large for the printer: at most " +
          std::to_string(kMaxPageBytes >> 20) + " MiB of raster a page.";
    return false;
  }
  job.invertGray = header.cupsColorSpace == CUPS_CSPACE_K;
  if (job.invertGray && job.lineCapacity < geometry.lineBytes) {
    job.line.reset(new (std::nothrow) unsigned char[geometry.lineBytes]);
    job.lineCapacity = job.line ? geometry.lineBytes : 0;
    if (!job.line) {
      job.page = LabelPage{};
      why = "Not enough memory for the job.";
      return false;
    }
  }
  return true;
}

bool TakeJobLine(LabelJob& job, std::size_t y, const unsigned char* line)
{
  if (!job.page.packed || y >= job.page.geometry.rows)
    return false;
  const std::size_t bytes = job.page.geometry.lineBytes;
  if (job.invertGray) {
    for (std::size_t i = 0; i < bytes; ++i)
      job.line[i] = static_cast<unsigned char>(255 - line[i]);
    line = job.line.get();
  }
  if (job.rendering == Rendering::kDither)
    DitherRow(line, bytes, y, LabelRow(job.page, y));
  else
    PackLabelLine(job.page, y, line);
  ++job.linesTaken;
  return true;
}

bool EndJobPage(LabelJob& job, const LabelSink& sink, std::string& why)
{
  if (!job.page.packed) {
    why = "No page was started.";
    return false;
  }
  if (job.linesTaken < job.page.geometry.rows) {
    why = "Page " + std::to_string(job.pageNumber) + " ends after line " +
          std::to_string(job.linesTaken) + " of " + std::to_string(job.page.geometry.rows) +
          ": the raster is cut short.";
    job.page = LabelPage{};
    return false;
  }
  const bool written = WriteLabel(sink, job.doc, job.page, job.copies);
  job.page = LabelPage{};
  if (written)
    ++job.pagesWritten;
  else
    why = "Unable to send the label to the printer.";
  return written;
}
