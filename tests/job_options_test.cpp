// The job's options: each keyword on its first option only, what is
// logged, and sizes given by name or as a custom size.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/log.h"
#include "settings/label_doc.h"
#include "tests/support/settings_fixture.h"

namespace {

// Each test with its own log and no PPD unless it names one.
class JobOptions : public Settings {};

// Keywords match by exact case: "darkness" does not set the field, and the later "Darkness" of 9
// comes too late to replace 3. PrintSpeed is divided by ten, so "60" gives 6.
TEST_F(JobOptions, EachKeywordActsOnItsFirstOptionOnly)
{
  const LabelDoc doc = Resolve({{"Darkness", "3"}, {"darkness", "5"}, {"Darkness", "9"},
                                {"PrintSpeed", "60"}, {"PrintSpeed", "20"},
                                {"MediaTracking", "5"}, {"Horizontal", "-20"},
                                {"Vertical", "65535"}, {"Bogus", "1"}});
  EXPECT_EQ(doc.darkness, 3);
  EXPECT_EQ(doc.speed, 6);
  EXPECT_EQ(doc.mediaTracking, 5);
  EXPECT_EQ(doc.horizontal, -20);
  // Numbers are cut to 16 signed bits, so 65535 becomes -1 instead of being refused or clamped.
  EXPECT_EQ(doc.vertical, -1);
  const std::vector<std::string> log = Log();
  // The first two lines report the absent PPD and are skipped. Of the options given, only speed
  // and media tracking leave a line.
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end()),
            (std::vector<std::string>{"doc->speed = 6", "doc->mediaTracking = 5"}));
}

TEST_F(JobOptions, NamedPageSizeLogsOnlyItsValue)
{
  for (const char* value : {"w288h432", "W288H432", "A4", "custom.288x432"}) {
    // Reopening starts the log empty, so each value is checked against its own lines alone.
    CloseLog();
    InitLog();
    const LabelDoc doc = Resolve({{"PageSize", value}});
    // Only the exact spelling is found; the other values, lower-case "custom." included, leave the
    // built-in 60 x 40 mm.
    const bool named = std::string(value) == "w288h432";
    EXPECT_EQ(doc.width, named ? 102 : 60) << value;
    EXPECT_EQ(doc.height, named ? 152 : 40) << value;
    const std::vector<std::string> log = Log();
    EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end()),
              std::vector<std::string>{std::string("page_size=") + value});
  }
}

TEST_F(JobOptions, CustomSizeLogsPointsMillimetresAndResult)
{
  const LabelDoc doc = Resolve({{"PageSize", "Custom.4x6in"}});
  // 4 in is 288 points, logged as 101.77 mm; 98 % of that is 99.73, cut to 99. Likewise 152.65
  // gives 149.60, cut to 149.
  EXPECT_EQ(doc.width, 99);
  EXPECT_EQ(doc.height, 149);
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end()),
            (std::vector<std::string>{"page_size=Custom.4x6in", "(wxh)|288.000000|432.000000|",
                                      "(wxh)|101.766784|152.650177|", "(wxh)|99|149|"}));
}

}  // namespace
