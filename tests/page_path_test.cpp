// The one page path on both of its callers: the same raster through the
// filter's page loop and through the printer application's page steps.
// They print the same bytes but where their policies differ on purpose
// (black pages, pages cut short).

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/label_job.h"
#include "output/page_path.h"
#include "output/raster_source.h"
#include "tests/support/expected_stream.h"
#include "tests/support/memory_sink.h"
#include "tests/support/page_loop_run.h"
#include "tools/rastergen/raster_writer.h"

namespace {

// What the application made of a raster.
struct AppRun {
  std::string out;  // what the device got
  std::string why;  // the message of the first page that failed
  unsigned pagesWritten = 0;
};

// Prints raster as the application's driver does: each header starts a
// page, each line read is taken, the page ends with its block.
AppRun RunApp(const std::string& raster, const LabelDoc& doc)
{
  AppRun run;
  const int fd = memfd_create("raster", 0);
  EXPECT_EQ(write(fd, raster.data(), raster.size()), static_cast<ssize_t>(raster.size()));
  lseek(fd, 0, SEEK_SET);
  RasterPtr reader(cupsRasterOpen(fd, CUPS_RASTER_READ));
  LabelJob job;
  job.doc = doc;
  MemorySink sink;
  cups_page_header2_t header;
  unsigned page = 0;
  while (run.why.empty() && cupsRasterReadHeader2(reader.get(), &header)) {
    if (!StartJobPage(job, header, ++page, run.why))
      break;
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      if (cupsRasterReadPixels(reader.get(), line.data(), header.cupsBytesPerLine) !=
          header.cupsBytesPerLine)
        break;
      EXPECT_TRUE(TakeJobLine(job, y, line.data()));
    }
    EndJobPage(job, SinkFor(sink), run.why);
  }
  reader.reset();
  close(fd);
  run.out = sink.bytes;
  run.pagesWritten = job.pagesWritten;
  return run;
}

// A page's header with its color space and line length set.
cups_page_header2_t Header(const GrayPage& page, cups_cspace_t space, unsigned width)
{
  cups_page_header2_t header = GrayHeader(page);
  header.cupsColorSpace = space;
  header.cupsWidth = width;
  return header;
}

// The built-in defaults on labels with gaps.
LabelDoc Doc()
{
  LabelDoc doc{};
  SetBuiltInDefaults(doc);
  doc.mediaTracking = 1;
  return doc;
}

struct SharedCase {
  const char* label;
  cups_cspace_t space;
  unsigned width;  // cupsWidth; the line holds 24 bytes whatever it says
};

// Gray pages the two callers take alike print the same bytes on both,
// whatever the header's width says beside its line length.
TEST(PagePath, BothCallersPrintTheSameBytesForGrayPages)
{
  const GrayPage page = PatternPage(24, 9, 5);
  const SharedCase cases[] = {
      {"W", CUPS_CSPACE_W, 24},
      {"SW", CUPS_CSPACE_SW, 24},
      {"lines longer than the width", CUPS_CSPACE_SW, 16},
      {"lines shorter than the width", CUPS_CSPACE_W, 30},
  };
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string raster =
        WriteRawRaster({Header(page, c.space, c.width)}, {page.pixels}, CUPS_RASTER_WRITE);
    const LoopRun filter = RunLoop(raster, Doc());
    const AppRun app = RunApp(raster, Doc());
    ASSERT_EQ(filter.result, kPrintDone) << filter.status;
    EXPECT_EQ(app.why, "");
    EXPECT_EQ(app.pagesWritten, 1u);
    EXPECT_FALSE(filter.out.empty());
    EXPECT_TRUE(app.out == filter.out) << "app " << app.out.size() << " bytes, filter "
                                       << filter.out.size();
  }
}

// The application takes black_8 pages (0 is white), which it offers to IPP
// clients; the filter, whose PPD asks for W, refuses them. The black page
// prints as the same picture in W does on the filter.
TEST(PagePath, BlackPagesAreTheApplicationsAlone)
{
  const GrayPage page = PatternPage(24, 9, 7);
  GrayPage inverted = page;
  for (unsigned char& pixel : inverted.pixels)
    pixel = static_cast<unsigned char>(255 - pixel);
  const std::string black =
      WriteRawRaster({Header(inverted, CUPS_CSPACE_K, 24)}, {inverted.pixels}, CUPS_RASTER_WRITE);
  const LoopRun filter = RunLoop(black, Doc());
  EXPECT_EQ(filter.result, kPrintUnsupported);
  EXPECT_EQ(filter.out, "");
  const AppRun app = RunApp(black, Doc());
  EXPECT_EQ(app.why, "");
  EXPECT_TRUE(app.out == RunLoop(WriteRaster({page}, CUPS_RASTER_WRITE), Doc()).out);
}

// A page cut short: the filter prints what came and white for the rest (as
// CUPS filters do); the application refuses it whole, so that its client is
// told, and says where the raster ended.
TEST(PagePath, APageCutShortPrintsOnTheFilterAndIsRefusedByTheApplication)
{
  const GrayPage page = PatternPage(24, 10, 9);
  const std::string raster = WriteRaster({page}, CUPS_RASTER_WRITE);
  const std::string cut = raster.substr(0, raster.size() - 24 * 6);
  const LoopRun filter = RunLoop(cut, Doc());
  EXPECT_EQ(filter.result, kPrintDone);
  EXPECT_NE(filter.out, "");
  const AppRun app = RunApp(cut, Doc());
  EXPECT_EQ(app.out, "");
  EXPECT_EQ(app.pagesWritten, 0u);
  EXPECT_EQ(app.why, "Page 1 ends after line 4 of 10: the raster is cut short.");
}

// Rows handed to PrintRasterPage from memory: copied into the line it
// passes, as libcups decodes them, or, when inPlace, handed where they lie,
// as the filter's reader does on a stream without compression. When
// tells, the source says which rows repeat the row before, as a compressed
// stream does.
struct MemoryRows {
  std::vector<std::vector<unsigned char>> rows;
  bool inPlace = false;
  bool tells = false;
  std::size_t next = 0;
};

// RowSource::repeats over MemoryRows: the row just read equals the one before.
bool MemoryRowRepeats(void* context)
{
  const MemoryRows& source = *static_cast<const MemoryRows*>(context);
  return source.next >= 2 && source.rows[source.next - 1] == source.rows[source.next - 2];
}

// RowSource::read over MemoryRows.
const unsigned char* ReadMemoryRow(void* context, unsigned char* line, std::size_t bytes)
{
  MemoryRows& source = *static_cast<MemoryRows*>(context);
  if (source.next == source.rows.size())
    return nullptr;
  const std::vector<unsigned char>& row = source.rows[source.next++];
  if (source.inPlace)
    return row.data();
  std::memcpy(line, row.data(), bytes);
  return line;
}

// A page header of rows.size() lines of rows[0].size() gray bytes.
cups_page_header2_t RowsHeader(const std::vector<std::vector<unsigned char>>& rows,
                               cups_cspace_t space)
{
  GrayPage page = WhitePage(static_cast<unsigned>(rows[0].size()),
                            static_cast<unsigned>(rows.size()));
  return Header(page, space, page.bytesPerLine);
}

// The command block of rows rendered one by one, none copied: what every
// page must print, however many of its rows repeat.
std::string RenderedRowByRow(const std::vector<std::vector<unsigned char>>& rows,
                             const cups_page_header2_t& header, const PagePolicy& policy)
{
  PageRun run;
  MemorySink sink;
  EXPECT_EQ(StartPageRun(run, header, policy), PageStatus::kPrinted);
  for (std::size_t y = 0; y < rows.size(); ++y)
    EXPECT_TRUE(TakePageRow(run, y, rows[y].data()));
  EXPECT_EQ(EndPageRun(run, policy, SinkFor(sink), Doc(), 1), PageStatus::kPrinted);
  return sink.bytes;
}

// A row of bytes gray bytes: a dark band from first to last (exclusive) on white.
std::vector<unsigned char> Band(std::size_t bytes, std::size_t first, std::size_t last,
                                unsigned char gray = 0)
{
  std::vector<unsigned char> row(bytes, 255);
  std::fill(row.begin() + static_cast<std::ptrdiff_t>(first),
            row.begin() + static_cast<std::ptrdiff_t>(last), gray);
  return row;
}

struct RepeatCase {
  const char* label;
  std::vector<std::vector<unsigned char>> rows;
  PagePolicy policy;
  cups_cspace_t space;
  bool inPlace;
  bool tells;
  std::size_t repeated;  // rows expected to be copied from the row before
};

// A row equal to the one before it, or told by its source to repeat it, is
// copied, not rendered again, and the page prints exactly what rendering
// every row gives: a row that differs in its last byte only, a dithered page
// (whose dots depend on the row) and rows that lie in the source's own
// buffer, unless the source tells, are rendered.
TEST(PagePath, RowsEqualToTheRowBeforeAreCopiedAndPrintTheSame)
{
  constexpr PagePolicy kThreshold{false, false, Rendering::kThreshold};
  constexpr PagePolicy kBlack{true, false, Rendering::kThreshold};
  constexpr PagePolicy kDither{false, false, Rendering::kDither};
  const std::vector<unsigned char> bar = Band(43, 3, 20), other = Band(43, 10, 43);
  std::vector<unsigned char> lastByte = bar;
  lastByte.back() = 0;  // a dot only in the line's last, partial byte
  const std::vector<unsigned char> gray = Band(43, 0, 43, 120);
  const std::vector<unsigned char> wide = Band(kRepeatLineLimit + 1, 5, 900);
  const RepeatCase cases[] = {
      {"equal rows", {bar, bar, bar, other, other}, kThreshold, CUPS_CSPACE_W, false, false, 3},
      {"the last byte differs", {bar, lastByte, bar, lastByte}, kThreshold, CUPS_CSPACE_W, false,
       false, 0},
      {"inverted black page", {bar, bar, other, other, bar}, kBlack, CUPS_CSPACE_K, false, false, 2},
      {"dithered page", {gray, gray, gray, gray}, kDither, CUPS_CSPACE_W, false, false, 0},
      {"dithered, the source tells", {gray, gray, gray}, kDither, CUPS_CSPACE_W, false, true, 0},
      {"rows in the source's buffer", {bar, bar, bar}, kThreshold, CUPS_CSPACE_W, true, false, 0},
      {"in the source's buffer, the source tells", {bar, bar, other, bar, bar}, kThreshold,
       CUPS_CSPACE_W, true, true, 2},
      {"lines over the compared length", {wide, wide, wide}, kThreshold, CUPS_CSPACE_W, false,
       false, 0},
  };
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE(c.label);
    const cups_page_header2_t header = RowsHeader(c.rows, c.space);
    MemoryRows source{c.rows, c.inPlace, c.tells};
    PageRun run;
    MemorySink sink;
    const RowSource rows{ReadMemoryRow, &source, c.tells ? MemoryRowRepeats : nullptr};
    EXPECT_EQ(PrintRasterPage(run, header, c.policy, rows,
                              SinkFor(sink), Doc(), 1, nullptr, LogSink{}),
              PageStatus::kPrinted);
    EXPECT_EQ(run.rowsTaken, c.rows.size());
    EXPECT_EQ(run.rowsRepeated, c.repeated);
    EXPECT_TRUE(sink.bytes == RenderedRowByRow(c.rows, header, c.policy));
  }
}

// The first row of a page is rendered even when it equals the last row of
// the page before, printed by the same run into the same buffers.
TEST(PagePath, APagesFirstRowIsRenderedWhateverThePageBeforeEnded)
{
  const std::vector<unsigned char> bar = Band(24, 2, 9), other = Band(24, 12, 24);
  const std::vector<std::vector<unsigned char>> pages[] = {{other, bar}, {bar, other, other}};
  constexpr PagePolicy kPolicy{false, false, Rendering::kThreshold};
  PageRun run;
  for (const auto& rows : pages) {
    const cups_page_header2_t header = RowsHeader(rows, CUPS_CSPACE_W);
    MemoryRows source{rows};
    MemorySink sink;
    EXPECT_EQ(PrintRasterPage(run, header, kPolicy, RowSource{ReadMemoryRow, &source},
                              SinkFor(sink), Doc(), 1, nullptr, LogSink{}),
              PageStatus::kPrinted);
    EXPECT_EQ(run.rowsRepeated, rows == pages[0] ? 0u : 1u);
    EXPECT_TRUE(sink.bytes == RenderedRowByRow(rows, header, kPolicy));
  }
  // A copy asked for where there is no row before on the page is refused.
  EXPECT_EQ(StartPageRun(run, RowsHeader(pages[1], CUPS_CSPACE_W), kPolicy), PageStatus::kPrinted);
  EXPECT_FALSE(RepeatPageRow(run, 0));
  EXPECT_FALSE(RepeatPageRow(run, 1));
  EXPECT_TRUE(TakePageRow(run, 0, bar.data()));
  EXPECT_TRUE(RepeatPageRow(run, 1));
}

}  // namespace
