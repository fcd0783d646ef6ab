// The printer application's pages without PAPPL: a job's pages go through
// the core's page path with the application's policy, and each page that
// cannot be printed gets a message for the job that says why. PAPPL's
// raster callbacks and the PWG raster file filter both call these.
#pragma once

#include <string>

#include <cups/raster.h>

#include "output/label_writer.h"
#include "output/page_path.h"
#include "settings/label_doc.h"

// The application's page policy: black_8 pages too (it offers them to IPP
// clients), a page cut short refused (the client is told), rendering as given.
constexpr PagePolicy AppPagePolicy(Rendering rendering)
{
  return PagePolicy{true, true, rendering};
}

// One job on its way to the printer: its settings and the page being packed.
struct LabelJob {
  LabelDoc doc{};
  int copies = 1;                  // PRINT 1,copies
  PagePolicy policy = AppPagePolicy(Rendering::kThreshold);
  PageRun run;                     // the page being packed and its buffers
  cups_page_header2_t header{};    // the page's header, for its messages
  bool pageStarted = false;        // a page is started and not yet ended
  unsigned pageNumber = 0;         // the page being packed, counted from 1
  unsigned pagesWritten = 0;       // blocks the sink took whole
};

// The rendering for a job: dithered when it asks for photo content or high
// quality, or when its document is a JPEG; the threshold otherwise.
Rendering RenderingFor(bool photoContent, bool highQuality, const char* format);

// The message for a job whose page (numbered page, of header, rowsTaken
// rows of it rendered) ended with status; empty for kPrinted.
std::string PageStatusMessage(PageStatus status, const cups_page_header2_t& header, unsigned page,
                              std::size_t rowsTaken);

// Starts a white page of the header's size. False, with a message for the
// job in why, when the page cannot be printed; page numbers the page.
bool StartJobPage(LabelJob& job, const cups_page_header2_t& header, unsigned page,
                  std::string& why);

// Renders gray line y (the header's cupsBytesPerLine bytes) into the page;
// false when no page is started or y is past its end.
bool TakeJobLine(LabelJob& job, std::size_t y, const unsigned char* line);

// Writes the page's command block to sink. False, with why, when no page is
// started, fewer lines than the page has came (the raster was cut short:
// nothing is written), or the sink did not take every byte.
bool EndJobPage(LabelJob& job, const LabelSink& sink, std::string& why);
