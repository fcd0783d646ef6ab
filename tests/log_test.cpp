// The diagnostic log: line format, return values, and a missing log.

#include <string>

#include <gtest/gtest.h>

#include "filter/log.h"
#include "tests/support/log_lines.h"
#include "tests/support/in_temp_dir.h"

namespace {

class Log : public InTempDir {
 protected:
  void TearDown() override
  {
    CloseLog();
    InTempDir::TearDown();
  }
};

TEST_F(Log, LinesHaveTimePrefixAndCrLf)
{
  InitLog();
  ASSERT_NE(pLogFile, nullptr);
  EXPECT_EQ(WriteLog("Enter main"), 10);
  EXPECT_EQ(WriteLog("argv[%d]:%s", 3, "title"), 13);
  EXPECT_EQ(WriteLog("%s", ""), 0);
  // Already ends in CR LF: followed by an empty line.
  EXPECT_EQ(WriteLog("Gray2Bytes: Enter function\r\n"), 28);
  EXPECT_EQ(WriteLog("(wxh)|%f|%f|", 1.5, 2.0), 24);
  CloseLog();

  const std::string text = ReadFile(Path("KQ212.log"));
  EXPECT_EQ(text.size(), 5 * 20 + 10 + 13 + 0 + 28 + 24 + 5 * 2);
  EXPECT_EQ(LogMessages(Path("KQ212.log")),
            (std::vector<std::string>{"Enter main", "argv[3]:title", "",
                                      "Gray2Bytes: Enter function", "", "(wxh)|1.500000|2.000000|"}));
}

TEST_F(Log, EachRunStartsAfresh)
{
  WriteFile(Path("KQ212.log"), "an earlier run's lines\r\n");
  InitLog();
  WriteLog("Enter main");
  CloseLog();
  EXPECT_EQ(LogMessages(Path("KQ212.log")), std::vector<std::string>{"Enter main"});
}

TEST_F(Log, WithoutALogNothingIsWritten)
{
  EXPECT_EQ(pLogFile, nullptr);
  EXPECT_EQ(WriteLog("Enter main"), -1);

  // The log path is a directory: the open fails and every call does nothing.
  ASSERT_EQ(mkdir(Path("KQ212.log").c_str(), 0755), 0);
  InitLog();
  EXPECT_EQ(pLogFile, nullptr);
  EXPECT_EQ(WriteLog("Enter main"), -1);
  CloseLog();
}

}  // namespace
