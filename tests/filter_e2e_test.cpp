// End-to-end: the built filter run as CUPS runs it, on rasters written by
// libcups, checked byte for byte on standard output, standard error, exit
// status and the diagnostic log.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/expected_stream.h"
#include "tests/support/log_lines.h"
#include "tests/support/run_process.h"
#include "tools/rastergen/raster_writer.h"

namespace {

// Each test builds gray pages in memory, turns them into a raster byte string, hands that to a
// child process through Run, and compares the results with text built by PageBlock or Block from
// the same pages and a LabelSetup. The fixture's folder, PPD path and memory limit are the state
// shared between a test and Run, so UsePpd or an assignment to memoryLimit_ has to come before the
// Run it is meant to affect. The log is read back from the folder after the child has ended. The
// SIGTERM test starts and feeds the child itself, because it has to act while the filter is
// waiting for input.
const std::string kUsage = "ERROR: rastertokq212 job-id user title copies options [file]\n";

// GoogleTest makes a new object for each test, so a PPD or memory limit set in one test does not
// reach the next, and each gets its own folder. Runs within one test do share that folder and its
// log.
class Filter : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override { RemoveTree(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs the filter with the CUPS command line; file names the seventh argument.
  ProcessResult Run(const std::string& options, const std::string& input,
                    const char* file = nullptr, const char* program = KQ212_FILTER_TESTLOG)
  {
    // A null file must become an empty optional here, since a std::string cannot be built from a
    // null pointer.
    ProcessRun run = FilterRun(program, dir_, options, input,
                               file ? std::optional<std::string>(file) : std::nullopt);
    run.ppd = ppd_;
    LimitMemory(run);
    ProcessResult result = RunProcess(run);
#ifdef KQ212_SANITIZED
    // The sanitizer announces each allocation it refuses under LimitMemory.
    const std::string refusal = "WARNING: AddressSanitizer failed to allocate";
    // Each pass removes one whole line: from just after the newline before the match, or from the
    // start of the text, through the newline that ends it. This lets the tests compare standard
    // error exactly in both kinds of build.
    for (size_t at; (at = result.err.find(refusal)) != std::string::npos;) {
      const size_t start = result.err.rfind('\n', at) == std::string::npos ? 0 : result.err.rfind('\n', at) + 1;
      result.err.erase(start, result.err.find('\n', at) + 1 - start);
    }
#endif
    return result;
  }

  // The caller gives the whole argument vector, argv[0] included, so a test can pass a wrong
  // number of arguments. The fixture's PPD and memory limit are not applied here.
  ProcessResult RunArgs(std::vector<std::string> argv)
  {
    ProcessRun run;
    run.program = KQ212_FILTER_TESTLOG;
    run.argv = std::move(argv);
    run.workDir = dir_;
    return RunProcess(run);
  }

  // The path is kept in ppd_, so the PPD applies to the later Run calls of the same test, not just
  // the next one.
  void UsePpd(const std::string& extra)
  {
    WriteFile(Path("queue.ppd"), MinimalPpd(extra));
    ppd_ = Path("queue.ppd");
  }

  // The file is read afresh at each call. The filter empties its log as it starts, so after
  // several runs this returns the messages of the last one.
  std::vector<std::string> Log() { return LogMessages(Path("KQ212.log")); }

  // Makes allocations past memoryLimit_ fail in the child: by its address
  // space, or, where AddressSanitizer needs a vast address space of its own,
  // by the sanitizer's allocation limit.
  void LimitMemory(ProcessRun& run) const
  {
    if (memoryLimit_ == 0)
      return;
#ifdef KQ212_SANITIZED
    // The option takes MiB, so the byte count is shifted down: 24L << 20 becomes 24. With
    // allocator_may_return_null a refused allocation returns null instead of ending the process,
    // which lets the filter report the failure itself.
    run.env.push_back("ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=" +
                      std::to_string(memoryLimit_ >> 20));
#else
    run.addressSpaceLimit = memoryLimit_;
#endif
  }

  std::string dir_;
  // Empty means the child is started without a PPD.
  std::optional<std::string> ppd_;
  // In bytes; 0 leaves the child unlimited.
  long memoryLimit_ = 0;
};

// Each TEST_P below runs once per encoding with the same expectations, so the output may not
// depend on how the raster was stored.
class BothEncodings : public Filter, public ::testing::WithParamInterface<cups_mode_t> {};

INSTANTIATE_TEST_SUITE_P(Raster, BothEncodings,
                         ::testing::Values(CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED),
                         [](const auto& info) {
                           return info.param == CUPS_RASTER_WRITE ? "Uncompressed" : "Compressed";
                         });

TEST_P(BothEncodings, WorkedExampleByteForByte)
{
  // Just the first of the two rows is overwritten below; the second stays white and shows up as FF
  // FF in the bitmap.
  GrayPage page = WhitePage(12, 2);
  const unsigned char line[12] = {0, 0, 0, 0, 255, 255, 255, 255, 160, 161, 0, 255};
  std::memcpy(page.pixels.data(), line, sizeof line);

  const ProcessResult r = Run("MediaTracking=1", WriteRaster({page}, GetParam()));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "PAGE: 1 1\n");
  // Row one: four black pixels then four white give 0000 1111, or 0F. Then 160 is a dot, 161 is
  // not, 0 is and 255 is not, giving 0101, and four white padding bits make it 5F. The expected
  // bytes contain no zero; a zero byte in this literal would end the comparison string early.
  EXPECT_EQ(r.out,
            "SIZE 60mm,40mm\r\nGAP 0.120,0.000\r\nSPEED 4\r\nDENSITY 7\r\nDIRECTION 0,0\r\n"
            "REFERENCE 0,0\r\nOFFSET 0.000\r\nSHIFT 0\r\nSET PEEL OFF\r\nSET CUTTER OFF\r\n"
            "SET PARTIAL_CUTTER OFF\r\nSET TEAR ON\r\nCLS\r\nBITMAP 0,0,2,2,1,"
            "\x0F\x5F\xFF\xFF\r\nPRINT 1,1\r\n");
}

TEST_P(BothEncodings, PagesOfEveryWidthAndSize)
{
  // Widths that are a multiple of 8, one pixel, and padded; one page's
  // size never leaks into the next.
  std::vector<GrayPage> pages = {PatternPage(100, 7, 1), PatternPage(1, 3, 2),
                                 PatternPage(64, 5, 3), PatternPage(812, 40, 4)};
  // Copy counts other than 1 show that the PAGE lines carry the header's number, 0 included.
  pages[1].copies = 3;
  pages[2].copies = 0;
  const ProcessResult r = Run("", WriteRaster(pages, GetParam()));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "PAGE: 1 1\nPAGE: 2 3\nPAGE: 3 0\nPAGE: 4 1\n");
  std::string expected;
  for (const GrayPage& page : pages)
    expected += PageBlock(LabelSetup{}, page);
  EXPECT_EQ(r.out, expected);
}

TEST_P(BothEncodings, TruncatedPageIsCompletedWhite)
{
  const GrayPage page = PatternPage(20, 10);
  const std::string whole = WriteRaster({page}, GetParam());
  // Cut the stream in the middle of the pixel data.
  const std::string cut = whole.substr(0, whole.size() - (GetParam() == CUPS_RASTER_WRITE ? 75 : 30));
  const ProcessResult r = Run("", cut);
  // Input that ends inside a page is not a failure: the page is still printed and the job
  // succeeds.
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "PAGE: 1 1\n");
  ASSERT_GT(r.out.size(), 0u);

  // Some leading rows survive; every row after the first unread one is white.
  bool matched = false;
  // The number of rows that survive a cut in compressed data depends on how the rows were packed,
  // so each count from 0 to 9 is tried. The full 10 is left out, so an untruncated page cannot
  // pass. Uncompressed, dropping 75 of 200 pixel bytes leaves 125: six rows and 5 pixels.
  for (unsigned rows = 0; rows < page.height && !matched; ++rows)
    matched = r.out == Block(LabelSetup{}, 3, 10, 1, ExpectedBitmap(page, rows));
  EXPECT_TRUE(matched) << "output is not the page with its unread rows white";
}

TEST_F(Filter, UncompressedTruncationKeepsEveryWholeLine)
{
  const GrayPage page = PatternPage(20, 10);
  const std::string whole = WriteRaster({page}, CUPS_RASTER_WRITE);
  // 6 whole lines and half of the 7th.
  const std::string cut = whole.substr(0, whole.size() - 4 * 20 + 10);
  const ProcessResult r = Run("", cut);
  // The 10 pixels read of the seventh row are dropped, not printed: that row is expected white
  // like the three after it.
  EXPECT_EQ(r.out, Block(LabelSetup{}, 3, 10, 1, ExpectedBitmap(page, 6)));
}

TEST_F(Filter, CompressedAndUncompressedGiveTheSameStream)
{
  std::vector<GrayPage> pages;
  for (unsigned n = 0; n < 3; ++n)
    pages.push_back(PatternPage(203, 120, n + 7));
  const ProcessResult plain = Run("Darkness=9", WriteRaster(pages, CUPS_RASTER_WRITE));
  const ProcessResult packed = Run("Darkness=9", WriteRaster(pages, CUPS_RASTER_WRITE_COMPRESSED));
  EXPECT_EQ(plain.out, packed.out);
  EXPECT_EQ(plain.err, packed.err);
  // Two empty outputs would also be equal. 203 pixels pack into 26 bytes, so three pages of 120
  // rows hold 9360 bitmap bytes, and the stream must be longer than that.
  EXPECT_GT(plain.out.size(), 3u * 26 * 120);
}

// An uncompressed stream's lines are packed where they were read: lines that
// cross the filter's 1 MiB read buffer, and lines wider than it, give the
// stream libcups' decoding of the same pages gives, from a file or a pipe.
TEST_F(Filter, LinesAcrossTheReadBufferGiveTheSameStream)
{
  // The line width grows by 8 from page to page, from 1000 to 1088 bytes, so the buffer's end
  // falls at varying places within a line.
  std::vector<GrayPage> pages;
  for (unsigned n = 0; n < 12; ++n)
    pages.push_back(PatternPage(1000 + 8 * n, 250, n + 3));
  // A line of 1,200,000 bytes is longer than 1 MiB (1,048,576), so no line of this page fits in
  // the buffer. The ordinary page after it shows that reading carries on correctly afterwards.
  pages.push_back(PatternPage(1200000, 3, 5));
  pages.push_back(PatternPage(812, 40, 6));
  const std::string plain = WriteRaster(pages, CUPS_RASTER_WRITE);
  ASSERT_GT(plain.size(), 5u << 20);
  WriteFile(Path("plain.ras"), plain);
  const ProcessResult packed = Run("", WriteRaster(pages, CUPS_RASTER_WRITE_COMPRESSED));
  std::string expected;
  for (const GrayPage& page : pages)
    expected += PageBlock(LabelSetup{}, page);
  // Comparing inside EXPECT_TRUE keeps a failure from dumping a large binary stream into the test
  // report.
  EXPECT_TRUE(packed.out == expected);
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "from the print file" : "from standard input");
    const ProcessResult r = fromFile ? Run("", "", Path("plain.ras").c_str()) : Run("", plain);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, packed.err);
    // The four-iterator form of mismatch stops at the shorter string, so an output that is merely
    // cut short reports its own length as the first differing byte.
    EXPECT_TRUE(r.out == expected) << "the stream differs from byte "
        << std::mismatch(r.out.begin(), r.out.end(), expected.begin(), expected.end()).first - r.out.begin();
  }
}

TEST_F(Filter, DefaultsWithoutPpdOrOptions)
{
  const GrayPage page = PatternPage(16, 2);
  const ProcessResult r = Run("", WriteRaster({page}, CUPS_RASTER_WRITE));
  EXPECT_EQ(r.out, PageBlock(LabelSetup{}, page));
  // The whole log is compared, so adding, removing or reordering a message in the filter means
  // changing this list. The empty entries are messages without text.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "Enter main", "argv[0]:kq212-queue", "argv[1]:42", "argv[2]:alice",
                       "argv[3]:shipping label", "argv[4]:1", "argv[5]:", "Begin main",
                       "PPD=(null)", "can't param ppdfile", "cups_file is not null",
                       "Gray2Bytes: Enter function", "", "Gray2Bytes: Exit function11", "",
                       "Exit main"}));
}

TEST_F(Filter, PpdThenOptionsShapeEveryBlock)
{
  UsePpd("*DefaultPageSize: w216h144\n*DefaultDarkness: 12\n*DefaultPrintSpeed: 30\n"
         "*DefaultHorizontal: 16\n*DefaultVertical: 8\n*DefaultMediaTracking: 2\n");
  const std::vector<GrayPage> pages = {PatternPage(24, 3, 1), PatternPage(24, 3, 2)};
  const std::string raster = WriteRaster(pages, CUPS_RASTER_WRITE);

  // The fields run width, height, media tracking, speed, darkness, horizontal, vertical. 216 by
  // 144 points is 76.2 by 50.8 mm, expected as 76 by 51, and PrintSpeed 30 becomes speed 3.
  LabelSetup fromPpd{76, 51, 2, 3, 12, 16, 8};
  ProcessResult r = Run("", raster);
  EXPECT_EQ(r.out, PageBlock(fromPpd, pages[0]) + PageBlock(fromPpd, pages[1]));

  // Each value differs from the PPD's, so a job option that failed to override its default would
  // show in the output.
  LabelSetup fromJob{102, 152, 0, 6, 3, -5, 24};
  r = Run("PageSize=w288h432 Darkness=3 PrintSpeed=60 Horizontal=-5 Vertical=24 "
          "MediaTracking=0", raster);
  EXPECT_EQ(r.out, PageBlock(fromJob, pages[0]) + PageBlock(fromJob, pages[1]));
  // This is the log of the second run, which holds the PPD defaults followed by the job's
  // overrides.
  const std::vector<std::string> log = Log();
  // Options come to the settings sorted by name.
  const auto summary = std::find(log.begin(), log.end(), "ppdfile Darkness:12");
  ASSERT_LE(summary + 6, log.end());
  const std::vector<std::string> settings(summary, summary + 6);
  // The job's Darkness, Horizontal and Vertical leave no message between these; just media
  // tracking, page size and speed do.
  EXPECT_EQ(settings, (std::vector<std::string>{"ppdfile Darkness:12", "ppdfile MediaTracking:2",
                                                "doc->mediaTracking = 0", "page_size=w288h432",
                                                "doc->speed = 6", "cups_file is not null"}));
}

// Fields left out of a case's setup keep LabelSetup's own defaults, so a row spells out values up
// to the last one it changes.
struct OptionCase {
  const char* options;
  LabelSetup setup;
};

TEST_F(Filter, OptionStringsAsCupsParsesThem)
{
  // Sizes or numbers that cannot be read do not fail the job: A4 keeps the default 60 by 40, while
  // "high" and "fast" count as 0. Darkness 65535 comes out as -1, the value its 16 bits have when
  // read as signed. In the pair that starts with the lower-case spelling, the kept option is named
  // darkness, which the filter does not match, so the default darkness stands.
  const OptionCase cases[] = {
      {"PageSize=Custom.4x6in", {99, 149}},
      {"PageSize=Custom.10x15cm", {98, 147}},
      {"PageSize=Custom.288x432", {99, 149}},
      {"PageSize=MyCustom", {10, 10}},
      {"PageSize=A4 Darkness=high PrintSpeed=fast", {60, 40, 0, 0, 0}},
      {"MediaTracking=3", {60, 40, 3}},
      {"MediaTracking=-1 Horizontal=-20", {60, 40, -1, 4, 7, -20}},
      {"Darkness=65535", {60, 40, 0, 4, -1}},
      // The parser keeps one option per name, whatever its case: the first
      // spelling with the last value.
      {"Darkness=9 darkness=3", {60, 40, 0, 4, 3}},
      {"darkness=3 Darkness=9", {}},
      {"noDarkness", {60, 40, 0, 4, 0}},
  };
  const GrayPage page = PatternPage(9, 2);
  const std::string raster = WriteRaster({page}, CUPS_RASTER_WRITE);
  for (const OptionCase& c : cases) {
    const ProcessResult r = Run(c.options, raster);
    EXPECT_EQ(r.exitStatus, 0) << c.options;
    EXPECT_EQ(r.out, PageBlock(c.setup, page)) << c.options;
  }
}

TEST_F(Filter, WrongArgumentCounts)
{
  // The filter accepts six or seven entries, counting argv[0]. Five and eight lie just outside
  // that range.
  const std::vector<std::vector<std::string>> commandLines = {
      {"rastertokq212"},
      {"q", "1", "u", "t", "1"},
      {"q", "1", "u", "t", "1", "", "file", "extra"},
  };
  for (const auto& argv : commandLines) {
    const ProcessResult r = RunArgs(argv);
    EXPECT_EQ(r.exitStatus, 1);
    // The usage text names rastertokq212 whatever argv[0] was, here also "q".
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
    // The arguments are logged before they are counted, surplus ones included, and this path ends
    // without an "Exit main" message.
    std::vector<std::string> expected{"Enter main"};
    for (size_t i = 0; i < argv.size(); ++i)
      expected.push_back("argv[" + std::to_string(i) + "]:" + argv[i]);
    expected.push_back("Begin main");
    expected.push_back("Input param is not enough");
    EXPECT_EQ(Log(), expected);
  }
}

TEST_F(Filter, FileArgumentIsReadAndStandardInputIsNot)
{
  // The two pages differ in size and pattern, so the output shows which source was read.
  const GrayPage fromFile = PatternPage(16, 4, 5);
  const GrayPage fromStdin = PatternPage(8, 2, 6);
  WriteFile(Path("job.ras"), WriteRaster({fromFile}, CUPS_RASTER_WRITE_COMPRESSED));
  const ProcessResult r =
      Run("", WriteRaster({fromStdin}, CUPS_RASTER_WRITE), Path("job.ras").c_str());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, PageBlock(LabelSetup{}, fromFile));
}

TEST_F(Filter, PrintFileThatCannotBeOpenedFailsTheJob)
{
  const ProcessResult r = Run("Darkness=3", "", Path("missing.ras").c_str());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: Unable to open print file: No such file or directory\n");
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  // The failed open comes right after the PPD step, so no message about the input or the options
  // stands between these two.
  EXPECT_EQ(log[log.size() - 2], "can't param ppdfile");
  EXPECT_EQ(log.back(), "Exit main");
}

TEST_F(Filter, EmptyOrForeignInputPrintsNothing)
{
  // None of these inputs yields a page header; "RaS" stops one byte short of the four-byte sync
  // word that begins a CUPS raster. A job without pages counts as a success with no output.
  for (const std::string& input : {std::string(), std::string("%!PS-Adobe-3.0\nshowpage\n"),
                                   std::string("RaS"), std::string(1000, '\0')}) {
    const ProcessResult r = Run("", input);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Filter, ZeroHeightHeaderEndsTheJob)
{
  const GrayPage a = PatternPage(16, 2, 1), b = PatternPage(16, 2, 2), c = PatternPage(16, 2, 3);
  cups_page_header2_t zero = GrayHeader(b);
  // This page has no pixel data, so the header of page c follows it directly in the stream. Page c
  // is readable, yet it is neither announced nor printed, which shows that the job ends at the
  // zero height.
  zero.cupsHeight = 0;
  const std::string raster = WriteRawRaster(
      {GrayHeader(a), GrayHeader(b), zero, GrayHeader(c)}, {a.pixels, b.pixels, {}, c.pixels},
      CUPS_RASTER_WRITE);
  const ProcessResult r = Run("", raster);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "PAGE: 1 1\nPAGE: 2 1\n");
  EXPECT_EQ(r.out, PageBlock(LabelSetup{}, a) + PageBlock(LabelSetup{}, b));
}

TEST_F(Filter, EnormousPageFailsWithoutTouchingItsMemory)
{
  // A few kilobytes that claim a 65536 x 65536 page, as the second page.
  const GrayPage first = PatternPage(16, 2);
  GrayPage huge = WhitePage(65536, 1);
  cups_page_header2_t header = GrayHeader(huge);
  // Just the header is changed; the stream carries a single line of pixels. 65536 x 65536 is 2^32,
  // which would wrap to 0 in a 32-bit product, and even at one bit a pixel the page needs 512 MiB.
  header.cupsHeight = 65536;
  const std::string raster = WriteRawRaster({GrayHeader(first), header},
                                            {first.pixels, huge.pixels}, CUPS_RASTER_WRITE);
  memoryLimit_ = 256L << 20;  // far below what the header asks for
  const ProcessResult r = Run("", raster);
  EXPECT_EQ(r.exitStatus, 1);
  // The PAGE line comes before the page's memory is requested, so the failing page is still
  // announced.
  EXPECT_EQ(r.err, "PAGE: 1 1\nPAGE: 2 1\nERROR: Unable to allocate memory\n");
  EXPECT_EQ(r.out, PageBlock(LabelSetup{}, first));
  EXPECT_EQ(Log().back(), "Exit main");
}

TEST_F(Filter, PageThatCannotBeAllocatedWritesNothingOfIt)
{
  // Under the page ceiling, but more than the process may map.
  GrayPage big = WhitePage(8192, 1);
  cups_page_header2_t header = GrayHeader(big);
  header.cupsHeight = 32768;  // 256 MiB of gray: a 32 MiB bitmap
  const std::string raster = WriteRawRaster({header}, {big.pixels}, CUPS_RASTER_WRITE);
  // 24 MiB is less than the 32 MiB bitmap alone (1024 bytes a row times 32768 rows).
  memoryLimit_ = 24L << 20;
  const ProcessResult r = Run("", raster);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "PAGE: 1 1\nERROR: Unable to allocate memory\n");
  // Not even the label's setup commands may appear, so the memory has to be obtained before the
  // block's first byte is written.
  EXPECT_EQ(r.out, "");
}

TEST_F(Filter, SigtermEndsTheJobAfterTheLastCompleteBlock)
{
  std::vector<GrayPage> pages;
  for (unsigned n = 0; n < 4; ++n)
    pages.push_back(PatternPage(96, 300, n + 1));
  const std::string raster = WriteRaster(pages, CUPS_RASTER_WRITE);
  // The first three pages written alone give the same bytes as the start of the four-page raster,
  // so its length marks where page 4 begins.
  const std::string firstThree = WriteRaster({pages[0], pages[1], pages[2]}, CUPS_RASTER_WRITE);
  std::string expected;
  for (unsigned n = 0; n < 3; ++n)
    expected += PageBlock(LabelSetup{}, pages[n]);

  RunningProcess filter = StartProcess(FilterRun(KQ212_FILTER_TESTLOG, dir_, ""));
  ASSERT_GT(filter.pid, 0);
  ASSERT_TRUE(Feed(filter, firstThree));
  // Wait until the three blocks are out and the filter waits for page 4.
  for (int i = 0; i < 500 && ReadFile(filter.outPath).size() < expected.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The signal must not be sent before this holds, or it could arrive while an earlier page is in
  // progress. The wait above gives up after 500 sleeps of 10 ms, about five seconds.
  ASSERT_EQ(ReadFile(filter.outPath), expected);

  ASSERT_EQ(kill(filter.pid, SIGTERM), 0);
  // Half of page 4 arrives after the signal, then the input ends.
  Feed(filter, raster.substr(firstThree.size(), (raster.size() - firstThree.size()) / 2));
  const ProcessResult r = Finish(filter);
  // Signal 0 with exit status 0 means the filter caught SIGTERM and ended by itself.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 0);
  // Unlike a page cut short by the end of input, the half-read page 4 is not filled up with white
  // and printed once the job is cancelled.
  EXPECT_EQ(r.out, expected);
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Job cancelled: stopped after the last complete label");
  EXPECT_EQ(log.back(), "Exit main");
}

}  // namespace
