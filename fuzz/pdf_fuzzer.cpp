// Fuzz target: PDF documents printed as the printer application prints
// them (pdf_document), without a server. The first byte chooses the job:
// bit 0 dithering, bits 1-2 the scaling (fit, fill, none, fit if larger),
// bits 4-7 copies - 1. The rest is the PDF, printed onto a 2 x 1 in label
// at 203 dpi, at most four pages of it. Every block written must be one
// whole label of the label's size that the stream parser reads back; a
// document that fails says why.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/pdf_document.h"
#include "fuzz/label_job_input.h"
#include "fuzz/sink.h"
#include "tools/preview/label_stream.h"

namespace {

constexpr long kLabelWidth = 406;
constexpr long kLabelHeight = 203;
constexpr unsigned kMaxPages = 4;

// Collects the command bytes written.
bool Collect(void* context, const void* data, std::size_t length)
{
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), length);
  return true;
}

// Stops the document after kMaxPages pages.
bool UpToMaxPages(void*, unsigned page)
{
  return page < kMaxPages;
}

// Drops poppler's messages.
void Drop(void*, const char*) {}

// The scaling that bits 1-2 of the control byte choose.
ImageScaling ScalingOf(uint8_t control)
{
  switch ((control >> 1) & 3) {
    case 1:
      return ImageScaling::kFill;
    case 2:
      return ImageScaling::kNone;
    case 3:
      return ImageScaling::kFitIfLarger;
    default:
      return ImageScaling::kFit;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  StandardStreamsToSink sink;
  const PdfLog log{Drop, nullptr, 20};
  std::string why;
  const PdfDocument document =
      OpenPdfData(reinterpret_cast<const char*>(data + 1), size - 1, log, why);
  if (!document) {
    if (why.empty())
      __builtin_trap();  // refused without a reason
    return 0;
  }
  // The first byte chooses the job's settings and the scaling.
  const uint8_t control = data[0];
  LabelJob job = FuzzLabelJob(control);
  job.doc.width = 51;
  job.doc.height = 25;
  std::string out;
  const PdfLabel label{kLabelWidth, kLabelHeight, 203, ScalingOf(control)};
  const bool printed = PrintPdfPages(job, document, label, LabelSink{Collect, &out}, log,
                                     PdfPageDone{UpToMaxPages, nullptr}, why);
  if (!printed && why.empty())
    __builtin_trap();  // failed without a reason
  const ParsedStream stream = ParseLabelStream(out);
  if (stream.error || stream.labels.size() != job.pagesWritten || stream.labels.size() > kMaxPages)
    __builtin_trap();  // a block that is not a whole label, or one too many
  for (const PrintedLabel& written : stream.labels)
    if (written.bitmaps.size() != 1 || written.bitmaps[0].widthBytes != (kLabelWidth + 7) / 8 ||
        written.bitmaps[0].rows != kLabelHeight || written.copies != job.copies)
      __builtin_trap();
  return 0;
}
