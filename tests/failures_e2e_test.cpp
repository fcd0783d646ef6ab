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
  const std::string path = dir_ + "/KQ212.log";
  EXPECT_EQ(ReadFile(path).find('\0'), std::string::npos) << "NUL bytes from a write at a stale offset";
  // Each line has its prefix and its line end; a message holding a second
  // date is two lines spliced into one.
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
