// PDF documents printed by the printer application: each page rendered by
// poppler in 8-bit gray at the head's resolution, placed on the label as
// image_fit places pictures, and sent through the job's page path
// (label_job) one page at a time. Only one page's label is ever held.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "app/image_fit.h"
#include "app/label_job.h"

namespace poppler {
class document;
}

// Closes a poppler document.
struct PdfDocumentCloser {
  void operator()(poppler::document* document) const;
};
using PdfDocument = std::unique_ptr<poppler::document, PdfDocumentCloser>;

// The largest page side taken, in points: 200 in, the largest page a PDF
// describes without a user unit.
inline constexpr double kMaxPdfPageSide = 14400;

// Where poppler's complaints about a document go while it is read, and how
// many of them (later ones are counted, not written).
struct PdfLog {
  void (*write)(void* context, const char* message) = nullptr;
  void* context = nullptr;
  int limit = 20;
};

// The label each page is drawn onto.
struct PdfLabel {
  long width = 0, height = 0;  // dots
  int dpi = 203;
  ImageScaling scaling = ImageScaling::kFit;
};

// Called after each page is written; false stops the document there (the
// job was cancelled).
struct PdfPageDone {
  bool (*call)(void* context, unsigned page) = nullptr;
  void* context = nullptr;
};

// Opens the PDF file at path. Null, with why (a sentence for the job's
// message), when it is not a PDF poppler can read or needs a password.
PdfDocument OpenPdfFile(const std::string& path, const PdfLog& log, std::string& why);

// Opens a PDF held in memory; data must outlive the document.
PdfDocument OpenPdfData(const char* data, std::size_t size, const PdfLog& log, std::string& why);

// The number of pages of the document.
int PdfPageCount(const PdfDocument& document);

// Prints the document's pages through job to sink, each rendered onto
// label. False, with why, when a page cannot be read, has no size or is
// larger than kMaxPdfPageSide, its label is over the page path's ceiling,
// its memory cannot be had, or the sink fails; the pages before it are
// written. A document without pages writes nothing and succeeds: the job's
// end reports it.
bool PrintPdfPages(LabelJob& job, const PdfDocument& document, const PdfLabel& label,
                   const LabelSink& sink, const PdfLog& log, const PdfPageDone& done,
                   std::string& why);
