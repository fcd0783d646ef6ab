// The printer application's page logic without PAPPL: a job's pages, each
// started from its raster header, filled a line at a time by threshold or
// dithering, and written as one command block through the label writer.
// PAPPL's raster callbacks and the PWG raster file filter both call these.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <cups/raster.h>

#include "output/label_writer.h"
#include "settings/label_doc.h"

// How a job's gray becomes dots.
enum class Rendering {
  kThreshold,  // gray 160 or darker is a dot: text, barcodes, graphics
  kDither,     // ordered dithering: photos and light shades keep their tone
};

// One job on its way to the printer: its settings and the page being packed.
struct LabelJob {
  LabelDoc doc{};
  int copies = 1;                        // PRINT 1,copies
  Rendering rendering = Rendering::kThreshold;
  bool invertGray = false;               // the page's raster is black_8 (0 is white)
  LabelPage page;
  std::unique_ptr<unsigned char[]> line; // one inverted line, for black_8 pages
  std::size_t lineCapacity = 0;          // bytes of line
  unsigned pageNumber = 0;               // the page being packed, counted from 1
  std::size_t linesTaken = 0;            // lines of it rendered so far
  unsigned pagesWritten = 0;             // blocks the sink took whole
};

// The rendering for a job: dithered when it asks for photo content or high
// quality, or when its document is a JPEG; the threshold otherwise.
Rendering RenderingFor(bool photoContent, bool highQuality, const char* format);

// Whether the header describes one 8-bit gray channel (sgray, gray or black).
bool IsEightBitGray(const cups_page_header2_t& header);

// Starts a white page of the header's size. False, with a message for the
// job that says why, when the page is not 8-bit gray, is empty or too large,
// or its memory cannot be had; page numbers the page in that message.
bool StartJobPage(LabelJob& job, const cups_page_header2_t& header, unsigned page,
                  std::string& why);

// Renders gray line y (the header's cupsBytesPerLine bytes) into the page;
// false when no page is started or y is past its end.
bool TakeJobLine(LabelJob& job, std::size_t y, const unsigned char* line);

// Writes the page's command block to sink and lets its memory go. False,
// with why, when no page is started, fewer lines than the page has came
// (the raster was cut short: nothing is written), or the sink did not take
// every byte.
bool EndJobPage(LabelJob& job, const LabelSink& sink, std::string& why);
