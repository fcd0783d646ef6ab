// The shipped filter: the same stream as the test build, and its log at the
// fixed path. Runs alone (a ctest resource lock), since every filter run on
// the machine, those under the tests' cupsd included, rewrites that log.

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_lines.h"
#include "tests/support/run_process.h"
#include "tools/rastergen/raster_writer.h"

namespace {

// Runs program (the shipped filter or its twin) on raster with a few options.
ProcessResult RunFilter(const char* program, const std::string& dir, const std::string& raster)
{
  return RunProcess(FilterRun(program, dir, "Darkness=5 PageSize=w288h144", raster));
}

TEST(ShippedFilter, WritesTheTestBuildsStreamAndItsFixedLog)
{
  GrayPage page = WhitePage(40, 6);
  for (size_t i = 0; i < page.pixels.size(); i += 3)
    page.pixels[i] = 0;
  const std::string raster = WriteRaster({page}, CUPS_RASTER_WRITE_COMPRESSED);
  const std::string dir = MakeTempDir();

  const ProcessResult shipped = RunFilter(KQ212_FILTER, dir, raster);
  const ProcessResult twin = RunFilter(KQ212_FILTER_TESTLOG, dir, raster);
  EXPECT_EQ(shipped.exitStatus, 0);
  EXPECT_EQ(shipped.err, "PAGE: 1 1\n");
  EXPECT_EQ(shipped.out, twin.out);
  EXPECT_NE(shipped.out.find("SIZE 102mm,51mm\r\n"), std::string::npos);

  const std::string fixedLog = KQ212_SHIPPED_LOG_PATH;
  const std::string logDir = fixedLog.substr(0, fixedLog.rfind('/'));
  if (access(logDir.c_str(), W_OK) != 0) {
    RemoveTree(dir);
    GTEST_SKIP() << logDir << " is not writable here; the fixed log path is not checked";
  }
  // The twin logged in its working directory; the shipped filter at the fixed path.
  const std::vector<std::string> twinLog = LogMessages(dir + "/KQ212.log");
  RunFilter(KQ212_FILTER, dir, raster);
  EXPECT_EQ(LogMessages(fixedLog), twinLog);
  RemoveTree(dir);
}

}  // namespace
