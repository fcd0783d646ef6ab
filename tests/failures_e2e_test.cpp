// Failures that must never be reported as success, run against the built
// filter: print data the output did not take, standard output closed at
// start, pages the filter cannot read, and the log shared by jobs at once.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/expected_stream.h"
#include "tests/support/log_lines.h"
#include "tests/support/run_process.h"
#include "tools/rastergen/raster_writer.h"

namespace {

class Failures : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override { RemoveTree(dir_); }

  // The test build's filter on raster, as CUPS starts it, in the test's folder.
  ProcessRun Command(const std::string& raster) const
  {
    return FilterRun(KQ212_FILTER_TESTLOG, dir_, "", raster);
  }

  std::string dir_;
};

TEST_F(Failures, AFullDeviceFailsTheJobAtTheFirstBlock)
{
  const std::vector<GrayPage> pages(5, PatternPage(96, 40));
  ProcessRun run = Command(WriteRaster(pages, CUPS_RASTER_WRITE));
  run.stdoutPath = "/dev/full";
  const ProcessResult r = RunProcess(run);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "PAGE: 1 1\nERROR: Unable to write print data: No space left on device\n")
      << "no page is read after the failed write";
  EXPECT_EQ(LogMessages(dir_ + "/KQ212.log").back(), "Exit main");
}

TEST_F(Failures, StandardOutputClosedAtStartPrintsNothingAnywhere)
{
  ProcessRun run = Command(WriteRaster({PatternPage(96, 40)}, CUPS_RASTER_WRITE));
  run.closeStdout = true;
  const ProcessResult r = RunProcess(run);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "ERROR: Unable to write print data: Bad file descriptor\n");
  const std::string log = ReadFile(dir_ + "/KQ212.log");
  EXPECT_EQ(log.find("SIZE "), std::string::npos) << "print data landed in the log";
  EXPECT_EQ(log.find("BITMAP"), std::string::npos) << "print data landed in the log";
  const std::vector<std::string> messages = LogMessages(dir_ + "/KQ212.log");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Enter main");
  EXPECT_EQ(messages.back(), "Exit main");
}

TEST_F(Failures, PagesThatAreNotEightBitGrayAreRefused)
{
  const GrayPage good = PatternPage(48, 6, 2);
  for (const RefusedPageKind& c : kRefusedPageKinds) {
    SCOPED_TRACE(c.name);
    // 48 bytes a line, whatever the depth: the width follows from it.
    const cups_page_header2_t header = RefusedHeader(good, c);
    const std::string raster = WriteRawRaster({GrayHeader(good), header, GrayHeader(good)},
                                              {good.pixels, good.pixels, good.pixels},
                                              CUPS_RASTER_WRITE);
    const ProcessResult r = RunProcess(Command(raster));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, std::string("PAGE: 1 1\nPAGE: 2 1\nERROR: Unsupported raster data: ") + c.says + "\n");
    EXPECT_TRUE(r.out == PageBlock(LabelSetup{}, good)) << "only the good first page is written";
  }
}

TEST_F(Failures, ConcurrentRunsOnOneLogLeaveOnlyWholeLines)
{
  // Every run logs into the one file, emptying it as it starts.
  const std::string raster = WriteRaster(std::vector<GrayPage>(40, PatternPage(8, 1)), CUPS_RASTER_WRITE);
  constexpr int kRuns = 24;
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] {
      const std::string sub = dir_ + "/run" + std::to_string(i);
      ProcessRun run = Command(raster);
      run.argv[1] = std::to_string(i);
      mkdir(sub.c_str(), 0700);
      run.workDir = sub;
      // All runs share the parent's log through a link in each folder.
      symlink((dir_ + "/KQ212.log").c_str(), (sub + "/KQ212.log").c_str());
      RunProcess(run);
    });
  }
  for (std::thread& t : runs)
    t.join();
  const std::string path = dir_ + "/KQ212.log";
  const std::string log = ReadFile(path);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find('\0'), std::string::npos) << "NUL bytes from a write at a stale offset";
  // Each line has its prefix and its line end (a cut line fails the
  // reader); a message holding a second date is two lines spliced into one.
  int lines = 0;
  for (const std::string& message : LogMessages(path)) {
    if (message.empty())
      continue;
    ++lines;
    EXPECT_FALSE(HoldsTimePrefix(message)) << "spliced line: " << message;
  }
  EXPECT_GT(lines, 0);
}

}  // namespace
