// The queue PPD's Default* attributes: which are read, in what order, how
// they are logged, and a PPD that cannot be read.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/label_doc.h"
#include "tests/support/settings_fixture.h"

namespace {

// Each test with its own log and no PPD unless it names one.
class PpdDefaults : public Settings {};

TEST_F(PpdDefaults, UnreadablePpdKeepsDefaults)
{
  // A PPD that can't be used is not an error for the resolver: the built-in darkness 7 and width
  // 60 stay in force.
  for (const std::string& path : {Path("missing.ppd"), Path(""), std::string("/dev/null")}) {
    setenv("PPD", path.c_str(), 1);
    const LabelDoc doc = Resolve();
    EXPECT_EQ(doc.darkness, 7) << path;
    EXPECT_EQ(doc.width, 60) << path;
  }
  WriteFile(Path("not.ppd"), "hello\n");
  setenv("PPD", Path("not.ppd").c_str(), 1);
  EXPECT_EQ(Resolve().darkness, 7);
}

TEST_F(PpdDefaults, PpdDefaultsApplyAndAreLogged)
{
  UsePpd("*DefaultDarkness: 12\n");
  const LabelDoc doc = Resolve();
  EXPECT_EQ(doc.darkness, 12);
  // The whole log is compared, so an extra line or another order fails. An attribute line appears
  // just for what the PPD sets; the four resolved settings follow even where they come from the
  // built-in values.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "PPD=" + Path("queue.ppd"), "module_number:3", "ppdfile DefaultDarkness:12",
                       "ppdfile PageSize:60x40", "ppdfile Speed:4", "ppdfile Darkness:12",
                       "ppdfile MediaTracking:0"}));
}

TEST_F(PpdDefaults, EveryPpdAttributeIsReadInOrder)
{
  // The attributes stand here in the reverse of the order expected in the log, which shows that
  // the reader's own order counts and not the file's.
  UsePpd("*DefaultMediaTracking: 1\n*DefaultHorizontal: -16\n*DefaultVertical: 24\n"
         "*DefaultPrintSpeed: 45\n*DefaultDarkness: high\n*DefaultPageSize: w216h144\n");
  const LabelDoc doc = Resolve();
  // 216 points are 76.2 mm and 144 points are 50.8 mm, rounded to 76 and 51.
  EXPECT_EQ(doc.width, 76);
  EXPECT_EQ(doc.height, 51);
  // A word without digits gives 0, not the built-in 7.
  EXPECT_EQ(doc.darkness, 0);
  EXPECT_EQ(doc.speed, 4);
  EXPECT_EQ(doc.vertical, 24);
  EXPECT_EQ(doc.horizontal, -16);
  EXPECT_EQ(doc.mediaTracking, 1);
  const std::vector<std::string> log = Log();
  const std::vector<std::string> expected{
      "ppdfile DefaultPageSize:w216h144", "ppdfile DefaultDarkness:high",
      "ppdfile DefaultPrintSpeed:45",     "ppdfile DefaultVertical:24",
      "ppdfile DefaultHorizontal:-16",    "ppdfile DefaultMediaTracking:1",
      "ppdfile PageSize:76x51",           "ppdfile Speed:4",
      "ppdfile Darkness:0",               "ppdfile MediaTracking:1"};
  // The first two lines, PPD= and module_number, are skipped; checking the size first keeps
  // begin() + 2 inside the vector.
  ASSERT_EQ(log.size(), expected.size() + 2);
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end()), expected);
}

TEST_F(PpdDefaults, PpdDefaultPageSizeIsNeverCustom)
{
  // As a job option this value would give 99 x 149 mm; as a PPD default it leaves 60 x 40.
  UsePpd("*DefaultPageSize: Custom.288x432\n");
  const LabelDoc doc = Resolve();
  EXPECT_EQ(doc.width, 60);
  EXPECT_EQ(doc.height, 40);
}

}  // namespace
