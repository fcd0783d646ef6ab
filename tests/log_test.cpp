// The diagnostic log: line format, return values, and a missing log.

#include <unistd.h>

#include <ctime>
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

// The prefix a line written at time t has.
std::string PrefixAt(std::time_t t)
{
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
  return text;
}

// Each line carries the second it is written in: a line of a later second
// than the line before gets its own time, not the earlier line's.
TEST_F(Log, EachLineCarriesTheSecondItIsWrittenIn)
{
  InitLog();
  const std::time_t beforeFirst = std::time(nullptr);
  WriteLog("first");
  WriteLog("first again");
  const std::time_t afterFirst = std::time(nullptr);
  while (std::time(nullptr) == afterFirst)
    usleep(10000);
  const std::time_t beforeLast = std::time(nullptr);
  WriteLog("last");
  const std::time_t afterLast = std::time(nullptr);
  CloseLog();

  const std::string text = ReadFile(Path("KQ212.log"));
  std::vector<std::string> prefixes;
  for (std::size_t at = 0; at < text.size(); at = text.find("\r\n", at) + 2)
    prefixes.push_back(text.substr(at, 20));
  ASSERT_EQ(prefixes.size(), 3u);
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(prefixes[i] == PrefixAt(beforeFirst) || prefixes[i] == PrefixAt(afterFirst))
        << prefixes[i];
  EXPECT_TRUE(prefixes[2] == PrefixAt(beforeLast) || prefixes[2] == PrefixAt(afterLast))
      << prefixes[2] << " after " << prefixes[1];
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
