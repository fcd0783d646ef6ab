// The named label sizes and custom sizes in points or with a unit.

#include <cstdio>

#include <gtest/gtest.h>

#include "settings/page_sizes.h"
#include "tests/support/settings_fixture.h"

namespace {

// Each test with its own log and no PPD unless it names one.
class PageSizes : public Settings {};

TEST_F(PageSizes, EveryNamedSizeMatchesItsPointsRoundedToMillimetres)
{
  for (const PageSizeEntry& entry : g_page_list) {
    int wPoints = 0, hPoints = 0;
    ASSERT_EQ(std::sscanf(entry.name, "w%dh%d", &wPoints, &hPoints), 2) << entry.name;
    EXPECT_NEAR(entry.width, wPoints * 25.4 / 72, 0.5) << entry.name;
    EXPECT_NEAR(entry.height, hPoints * 25.4 / 72, 0.5) << entry.name;

    LabelDoc doc{};
    ASSERT_TRUE(LookupPageSize(doc, entry.name)) << entry.name;
    EXPECT_EQ(doc.width, entry.width);
    EXPECT_EQ(doc.height, entry.height);
  }
}

TEST_F(PageSizes, OnlyExactNamesMatch)
{
  for (const char* name : {"W288H432", "w288h432 ", "A4", "", "w288h43", "Custom.288x432"}) {
    LabelDoc doc{};
    doc.width = 60;
    doc.height = 40;
    EXPECT_FALSE(LookupPageSize(doc, name)) << '"' << name << '"';
    EXPECT_EQ(doc.width, 60);
    EXPECT_EQ(doc.height, 40);
  }
}

struct CustomCase {
  const char* value;
  int16_t width;
  int16_t height;
};

TEST_F(PageSizes, CustomSizesInPointsOrWithAUnit)
{
  const CustomCase cases[] = {
      {"Custom.288x432", 99, 149},
      {"Custom.100x150", 34, 51},
      {"Custom.31.7x31.8", 10, 11},
      {"Custom.100", 34, 10},
      {"Custom", 10, 10},
      {"MyCustom", 10, 10},
      {"Custom.100000x100000", 10, 10},
      {"Custom.-50x-50", 10, 10},
      {"Custom.nanxinf", 10, 10},
      {"Custom.288x432pt", 99, 149},
      {"Custom.4x6in", 99, 149},
      {"Custom.4x6IN", 99, 149},
      {"Custom.4X6in", 10, 10},  // the separator is a lower-case x
      {"Custom.10x15cm", 98, 147},
      {"Custom.100x150mm", 98, 147},
      {"Custom.0.1x0.15m", 98, 147},
      {"Custom.0.5x1ft", 149, 299},
      // Not a unit CUPS writes: the numbers stay points.
      {"Custom.4x6 in", 10, 10},
      {"Custom.4x6inch", 10, 10},
      {"Custom.4in", 10, 10},
  };
  for (const CustomCase& c : cases) {
    LabelDoc doc{};
    SetCustomPageSize(doc, c.value, DiagnosticLogSink());
    EXPECT_EQ(doc.width, c.width) << c.value;
    EXPECT_EQ(doc.height, c.height) << c.value;
  }
}

}  // namespace
