// The one page path: a raster page header and its rows of gray become one
// label command block through the label writer. The filter and the printer
// application both print through it; what they may differ in is a
// PagePolicy, passed as data.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstring>
#include <memory>

#include <cups/raster.h>

#include "output/label_writer.h"
#include "settings/label_doc.h"
#include "settings/log_sink.h"

// How a page's gray becomes dots.
enum class Rendering {
  kThreshold,  // gray 160 or darker is a dot: text, barcodes, graphics
  kDither,     // ordered dithering: photos and light shades keep their tone
};

// What a caller takes and what it makes of a page cut short.
struct PagePolicy {
  // Pages in the K color space (0 is white) print, inverted. The application
  // offers black_8 to IPP clients; the filter's PPD asks CUPS for W only.
  bool takeBlack = false;
  // A page whose rows end early is refused, nothing of it sent. An IPP client
  // is told its job failed; a CUPS filter prints what came, the rest white.
  bool refuseShortPage = false;
  // How gray becomes dots. The application dithers photos; the filter's
  // output is the threshold's alone.
  Rendering rendering = Rendering::kThreshold;
};

// How a page ended.
enum class PageStatus {
  kPrinted,       // the sink took the whole command block
  kNotGray,       // not one 8-bit gray channel a pixel, chunked
  kEmpty,         // no rows or no bytes a row
  kTooLarge,      // over kMaxPageBytes of gray
  kOutOfMemory,   // the page's buffers could not be had
  kCutShort,      // fewer rows came than the header has (refused by policy)
  kCancelled,     // cancelled before the page was written; nothing of it sent
  kWriteFailed,   // the sink refused bytes
};

// One page on its way, and the buffers that serve the next page too.
struct PageRun {
  LabelPage page;
  // Rows as read, for PrintRasterPage: two in turn for lines up to
  // kRepeatLineLimit, so that a row can be compared with the one before it.
  ByteBuffer input;
  ByteBuffer black;  // one row of a K page made into gray
  std::size_t inputCapacity = 0;
  std::size_t blackCapacity = 0;
  std::size_t rowsTaken = 0;               // rows of the page rendered so far
  std::size_t rowsRepeated = 0;            // of those, copied from the row before
  bool invert = false;                     // the page is K: rows are inverted first
  Rendering rendering = Rendering::kThreshold;
};

// The longest line that PrintRasterPage compares with the line before it:
// longer ones are rendered each, without a second line buffer.
inline constexpr std::size_t kRepeatLineLimit = std::size_t{64} << 10;

// Where a page's rows come from: read returns the next row's bytes, in
// line (bytes long, the caller's) or where the source holds them, or null
// when no more rows can be read. repeats, where the source has it, is asked
// after each row read whether the source knows that row to repeat the row
// before it; a source that has none leaves the rows to be compared.
struct RowSource {
  const unsigned char* (*read)(void* context, unsigned char* line, std::size_t bytes);
  void* context;
  bool (*repeats)(void* context) = nullptr;
};

// The number an enumerated header field holds. A raster may hold any value
// there, not only the enumeration's, so it is read as a plain number.
template <typename Enum>
unsigned RawValue(const Enum& field)
{
  static_assert(sizeof(Enum) == sizeof(unsigned));
  unsigned value = 0;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

// Whether the header describes one 8-bit gray channel the policy takes.
bool IsGrayPage(const cups_page_header2_t& header, const PagePolicy& policy);

// Starts an all-white page of the header's size; kPrinted when it is ready
// for its rows, or why it cannot be printed.
PageStatus StartPageRun(PageRun& run, const cups_page_header2_t& header, const PagePolicy& policy);

// Renders gray row y (the header's cupsBytesPerLine bytes) into the page;
// false when no page is started or y is past its end.
bool TakePageRow(PageRun& run, std::size_t y, const unsigned char* gray);

// Renders row y as a copy of row y - 1, for a row whose gray equals the row
// before it; false when y - 1 was not just taken or the rendering depends
// on y (dithering), and the row must be rendered from its gray instead.
bool RepeatPageRow(PageRun& run, std::size_t y);

// Writes the page's command block with doc's settings and PRINT 1,copies to
// sink, unless the policy refuses a page that got fewer rows than it has.
PageStatus EndPageRun(PageRun& run, const PagePolicy& policy, const LabelSink& sink,
                      const LabelDoc& doc, int copies);

// The whole page: started from header, its rows read from rows, written to
// sink. A row that the source knows to repeat the row before it, or that
// was read into the run's own line buffer and equals the row before it, is
// copied from that row's dots instead of rendered again. A
// cancel flag that turns non-zero stops it before anything of the page is
// written. The conversion's enter and exit lines go to log.
PageStatus PrintRasterPage(PageRun& run, const cups_page_header2_t& header,
                           const PagePolicy& policy, const RowSource& rows, const LabelSink& sink,
                           const LabelDoc& doc, int copies,
                           const volatile std::sig_atomic_t* cancelled, const LogSink& log);
