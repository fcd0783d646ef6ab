// Hostile and broken input, signals and broken pipes, run against the built
// filter: each case ends as the filter's rules say, in bounded memory, and no
// page that was read whole is lost or garbled.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/expected_stream.h"
#include "tests/support/log_lines.h"
#include "tests/support/run_process.h"
#include "tools/preview/label_stream.h"
#include "tools/rastergen/raster_writer.h"

namespace {

constexpr int kNobody = 65534;

class Robustness : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override { RemoveTree(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  ProcessRun Command(const std::string& options, const std::string& input) const
  {
    return FilterRun(KQ212_FILTER_TESTLOG, dir_, options, input);
  }

  ProcessResult Run(const std::string& options, const std::string& input,
                    std::optional<std::string> ppd = std::nullopt)
  {
    ProcessRun run = Command(options, input);
    run.ppd = std::move(ppd);
    return RunProcess(run);
  }

  std::string dir_;
};

// The stream parses as whole command blocks; returns how many.
size_t CompleteBlocks(const std::string& out)
{
  const ParsedStream parsed = ParseLabelStream(out);
  EXPECT_FALSE(parsed.error) << "byte " << parsed.error->offset << ": " << parsed.error->message;
  return parsed.labels.size();
}

TEST_F(Robustness, TinyRasterClaimingAHugePageStaysSmall)
{
  struct Claim {
    const char* name;
    unsigned bytesPerLine, height;
    bool fits;  // under the page ceiling: printed white below the rows sent
  };
  const Claim claims[] = {
      {"65536 x 65536, over the ceiling", 65536, 65536, false},
      {"8192 x 32000, just under it", 8192, 32000, true},
  };
  for (const Claim& claim : claims) {
    SCOPED_TRACE(claim.name);
    GrayPage sent = WhitePage(claim.bytesPerLine, 2);
    std::fill(sent.pixels.begin(), sent.pixels.begin() + claim.bytesPerLine, 0);
    cups_page_header2_t header = GrayHeader(sent);
    header.cupsHeight = claim.height;
    const std::string raster = WriteRawRaster({header}, {sent.pixels}, CUPS_RASTER_WRITE_COMPRESSED);
    ASSERT_LT(raster.size(), 4096u);

    const ProcessResult r = Run("", raster);
#ifndef KQ212_SANITIZED  // the sanitizer's own memory would be counted
    EXPECT_LT(r.maxRssKiB, 64 * 1024);
#endif
    if (!claim.fits) {
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.err, "PAGE: 1 1\nERROR: Unable to allocate memory\n");
      EXPECT_EQ(r.out, "");
      continue;
    }
    EXPECT_EQ(r.exitStatus, 0);
    const ParsedStream parsed = ParseLabelStream(r.out);
    ASSERT_FALSE(parsed.error);
    ASSERT_EQ(parsed.labels.size(), 1u);
    const BitmapCommand& b = parsed.labels[0].bitmaps.at(0);
    EXPECT_EQ(b.rows, static_cast<long>(claim.height));
    // The first row is black, everything else white.
    EXPECT_EQ(b.data.substr(0, claim.bytesPerLine / 8).find_first_not_of('\0'), std::string_view::npos);
    EXPECT_EQ(b.data.substr(claim.bytesPerLine / 8).find_first_not_of('\xFF'), std::string_view::npos);
  }
}

TEST_F(Robustness, RasterCutAnywhereKeepsEveryWholePage)
{
  const std::vector<GrayPage> pages = {PatternPage(24, 6, 3), PatternPage(9, 3, 4)};
  for (const cups_mode_t mode : {CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED}) {
    const std::string whole = WriteRaster(pages, mode);
    const std::string firstOnly = WriteRaster({pages[0]}, mode);
    for (size_t cut = 0; cut < whole.size(); cut += (cut % 1800 < 1796 ? 61 : 1)) {
      SCOPED_TRACE((mode == CUPS_RASTER_WRITE ? "uncompressed" : "compressed") + std::string(", cut at ") +
                   std::to_string(cut));
      const ProcessResult r = Run("", whole.substr(0, cut));
      ASSERT_EQ(r.exitStatus, 0);
      ASSERT_EQ(r.signal, 0);
      const size_t blocks = CompleteBlocks(r.out);
      ASSERT_EQ(r.err.size(), blocks * std::string("PAGE: 1 1\n").size());
      if (cut >= firstOnly.size()) {
        // Page 1 was read whole: its block is exact.
        ASSERT_GE(blocks, 1u);
        const std::string first = PageBlock(LabelSetup{}, pages[0]);
        ASSERT_EQ(r.out.substr(0, first.size()), first);
      }
      // A page cut short keeps a whole prefix of its rows; the rest is white.
      if (blocks > 0 && cut < whole.size()) {
        const GrayPage& last = pages[blocks - 1];
        const size_t start = blocks == 2 ? PageBlock(LabelSetup{}, pages[0]).size() : 0;
        bool prefix = false;
        for (unsigned rows = 0; rows <= last.height && !prefix; ++rows)
          prefix = r.out.substr(start) ==
                   Block(LabelSetup{}, static_cast<int>((last.bytesPerLine + 7) / 8),
                         static_cast<int>(last.height), 1, ExpectedBitmap(last, rows));
        ASSERT_TRUE(prefix);
      }
    }
  }
}

TEST_F(Robustness, HeadersThatDoNotAddUp)
{
  const GrayPage page = PatternPage(16, 2);

  // A line length that does not fit the width: the line length is the
  // page's width. 32 bytes give one whole line of 21; the second is white.
  cups_page_header2_t mismatch = GrayHeader(page);
  mismatch.cupsBytesPerLine = 21;
  ProcessResult r = Run("", WriteRawRaster({mismatch}, {page.pixels}, CUPS_RASTER_WRITE));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "PAGE: 1 1\n");
  GrayPage asLines = WhitePage(21, 2);
  std::copy(page.pixels.begin(), page.pixels.begin() + 21, asLines.pixels.begin());
  EXPECT_EQ(r.out, Block(LabelSetup{}, 3, 2, 1, ExpectedBitmap(asLines, 1)));

  // Another depth is refused, not misprinted: its header is not 8-bit gray.
  cups_page_header2_t oneBit = GrayHeader(page);
  oneBit.cupsBitsPerColor = oneBit.cupsBitsPerPixel = 1;
  oneBit.cupsWidth = 128;
  oneBit.NumCopies = 0;
  r = Run("", WriteRawRaster({oneBit}, {page.pixels}, CUPS_RASTER_WRITE));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "PAGE: 1 0\nERROR: Unsupported raster data: cupsBitsPerColor=1 cupsBitsPerPixel=1 "
                   "cupsColorSpace=W cupsColorOrder=chunked\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Robustness, TenThousandOneLinePages)
{
  std::vector<GrayPage> pages(10000, PatternPage(8, 1, 5));
  const ProcessResult r = Run("", WriteRaster(pages, CUPS_RASTER_WRITE_COMPRESSED));
  EXPECT_EQ(r.exitStatus, 0);
  std::string pageLines;
  for (int n = 1; n <= 10000; ++n)
    pageLines += "PAGE: " + std::to_string(n) + " 1\n";
  EXPECT_EQ(r.err, pageLines);
  const std::string block = PageBlock(LabelSetup{}, pages[0]);
  ASSERT_EQ(r.out.size(), 10000 * block.size());
  for (size_t n = 0; n < 10000; ++n)
    ASSERT_EQ(r.out.compare(n * block.size(), block.size(), block), 0) << "page " << n + 1;
}

TEST_F(Robustness, OptionStringNearTheArgumentLimit)
{
  // Linux allows 128 KiB in one argument, its terminating 0 included.
  std::string options = "Darkness=3 ";
  for (int n = 0; options.size() < 131072 - 40; ++n)
    options += "Opt" + std::to_string(n) + "=" + std::string(20, 'v') + " ";
  options += "PageSize=w216h144";
  ASSERT_LT(options.size(), 131072u);
  const GrayPage page = PatternPage(16, 2);
  const ProcessResult r = Run(options, WriteRaster({page}, CUPS_RASTER_WRITE));
  EXPECT_EQ(r.exitStatus, 0);
  LabelSetup setup;
  setup.width = 76;
  setup.height = 51;
  setup.darkness = 3;
  EXPECT_EQ(r.out, PageBlock(setup, page));
  EXPECT_EQ(LogMessages(Path("KQ212.log")).at(6), "argv[5]:" + options);
}

TEST_F(Robustness, TenMebibytePpd)
{
  std::string ppd = MinimalPpd("");
  while (ppd.size() < (10u << 20))
    ppd += "*% " + std::string(96, 'x') + "\n";
  ppd += "*DefaultDarkness: 12\n";
  WriteFile(Path("big.ppd"), ppd);
  const GrayPage page = PatternPage(16, 2);
  const ProcessResult r = Run("", WriteRaster({page}, CUPS_RASTER_WRITE), Path("big.ppd"));
  EXPECT_EQ(r.exitStatus, 0);
  LabelSetup setup;
  setup.darkness = 12;
  EXPECT_EQ(r.out, PageBlock(setup, page));
}

TEST_F(Robustness, PpdThatCannotBeReadKeepsTheDefaults)
{
  mkdir(Path("dir.ppd").c_str(), 0755);
  WriteFile(Path("locked.ppd"), MinimalPpd("*DefaultDarkness: 12\n"));
  chmod(Path("locked.ppd").c_str(), 0);
  const GrayPage page = PatternPage(16, 2);
  const std::string raster = WriteRaster({page}, CUPS_RASTER_WRITE);
  for (const std::string& ppd : {Path("missing.ppd"), Path("dir.ppd"), Path("locked.ppd")}) {
    SCOPED_TRACE(ppd);
    ProcessRun run = Command("", raster);
    run.ppd = ppd;
    if (getuid() == 0) {  // root reads any file: read it as nobody
      chmod(dir_.c_str(), 0777);
      run.uid = kNobody;
    }
    const ProcessResult r = RunProcess(run);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, PageBlock(LabelSetup{}, page));
    const std::vector<std::string> log = LogMessages(Path("KQ212.log"));
    EXPECT_NE(std::find(log.begin(), log.end(), "can't param ppdfile"), log.end());
  }
}

TEST_F(Robustness, LogThatCannotBeWrittenChangesNothingElse)
{
  const GrayPage page = PatternPage(16, 2);
  const std::string raster = WriteRaster({page}, CUPS_RASTER_WRITE);
  const std::string expected = PageBlock(LabelSetup{}, page);
  const std::string log = Path("KQ212.log");
  auto check = [&](const char* what, int uid) {
    SCOPED_TRACE(what);
    ProcessRun run = Command("Darkness=7", raster);
    run.uid = uid;
    const ProcessResult r = RunProcess(run);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "PAGE: 1 1\n");
    EXPECT_EQ(r.out, expected);
  };

  mkdir(log.c_str(), 0755);
  check("a directory", -1);
  rmdir(log.c_str());

  symlink((dir_ + "/no/such/folder/KQ212.log").c_str(), log.c_str());
  check("a dangling link", -1);
  unlink(log.c_str());

  WriteFile(log, "kept\r\n");
  chmod(log.c_str(), 0444);
  chmod(dir_.c_str(), 0755);
  check("read-only", getuid() == 0 ? kNobody : -1);
  EXPECT_EQ(ReadFile(log), "kept\r\n");
}

// Runs the filter on a print file with standard output to a pipe that the
// test closes after reading limit bytes, as a backend that dies would.
ProcessResult RunIntoClosedPipe(ProcessRun run, size_t limit)
{
  run.stdoutPipe = true;
  RunningProcess filter = StartProcess(run);
  if (filter.pid <= 0)
    return {};
  size_t got = 0;
  char buffer[4096];
  while (got < limit) {
    const ssize_t n = read(filter.stdoutFd, buffer, sizeof buffer);
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  // The filter must end by itself; a hang fails the test's time limit.
  return Finish(filter);
}

TEST_F(Robustness, BackendThatGoesAwayEndsTheFilter)
{
  std::vector<GrayPage> pages(200, PatternPage(203, 100, 6));
  WriteFile(Path("job.ras"), WriteRaster(pages, CUPS_RASTER_WRITE_COMPRESSED));
  // However CUPS leaves SIGPIPE, a reader that goes away is a write error
  // like any other: a status line and exit status 1, never death by signal.
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE at its default");
    ProcessRun run = FilterRun(KQ212_FILTER_TESTLOG, dir_, "", "", Path("job.ras"));
    run.ignoreSigpipe = ignored;
    const ProcessResult r = RunIntoClosedPipe(run, 10000);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 1);
    // The first refused write fails the job: no page is read after it.
    EXPECT_EQ(r.err.find("PAGE: 200 1\n"), std::string::npos);
    const std::string error = "ERROR: Unable to write print data: Broken pipe\n";
    ASSERT_GE(r.err.size(), error.size());
    EXPECT_EQ(r.err.substr(r.err.size() - error.size()), error);
    const std::vector<std::string> messages = LogMessages(Path("KQ212.log"));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Exit main");
  }
}

TEST_F(Robustness, SigtermAtRandomMomentsEndsOnACompleteBlock)
{
  std::vector<GrayPage> pages;
  for (unsigned n = 0; n < 300; ++n)
    pages.push_back(PatternPage(102, 120, n % 5));
  WriteFile(Path("job.ras"), WriteRaster(pages, CUPS_RASTER_WRITE_COMPRESSED));
  std::vector<std::string> blocks;
  for (const GrayPage& page : pages)
    blocks.push_back(PageBlock(LabelSetup{}, page));

  std::mt19937 random(2026);
  std::uniform_int_distribution<int> delayUs(0, 60000);
  int stoppedEarly = 0;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Standard output is a pipe drained slowly, so that writes block too and
    // the job (some 180 reads, a millisecond apart) outlasts the longest delay.
    ProcessRun run = FilterRun(KQ212_FILTER_TESTLOG, dir_, "", "", Path("job.ras"));
    run.stdoutPipe = true;
    RunningProcess filter = StartProcess(run);
    ASSERT_GT(filter.pid, 0);
    std::string output;
    std::thread reader([&] {
      char buffer[3000];
      ssize_t n;
      while ((n = read(filter.stdoutFd, buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    kill(filter.pid, SIGTERM);
    reader.join();  // the pipe ends when the filter does
    const ProcessResult r = Finish(filter);

    if (r.signal != 0) {
      // Only before main has installed its handler, so before any output.
      EXPECT_EQ(r.signal, SIGTERM);
      EXPECT_EQ(output, "");
    } else {
      EXPECT_EQ(r.exitStatus, 0);
    }
    size_t at = 0, n = 0;
    while (at < output.size() && n < blocks.size() && output.compare(at, blocks[n].size(), blocks[n]) == 0)
      at += blocks[n++].size();
    EXPECT_EQ(at, output.size()) << "the output ends inside block " << n + 1;
    stoppedEarly += n < blocks.size();
  }
  // The signal must have met the job under way, not only before or after it.
  EXPECT_GE(stoppedEarly, 15);
}

}  // namespace
